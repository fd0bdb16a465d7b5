/*
 * Finds older copies of this program, asks them to quit and polls until they have ended or the
 * attempts run out. The copies returned by terminateOlderCopies are meant to go to
 * OlderCopiesWait::start, which keeps itself alive through the delayed jobs it schedules.
 */
#include "app/single_instance.hpp"

#include <algorithm>
#include <filesystem>

#include "base/log.hpp"

namespace vestrel {

namespace {

// Of two copies that know both start times, exactly one sees the other as older, so they don't ask
// each other to quit. A start at tick 500 is older than one at 900 whatever the pids; at equal
// ticks the lower pid is older.
bool isOlder(const ProcessEntry& other, const ProcessEntry& self) {
    if (other.startTicks && self.startTicks && *other.startTicks != *self.startTicks)
        return *other.startTicks < *self.startTicks;
    return other.pid < self.pid;
}

std::string nameOf(const ProcessEntry& process) {
    const std::string name = std::filesystem::path(process.executable).filename().string();
    return name.empty() ? "Vestrel Host" : name;
}

}  // namespace

std::vector<ProcessEntry> olderCopies(const ProcessEntry& self, const std::vector<ProcessEntry>& processes) {
    std::vector<ProcessEntry> older;
    // Without its own program file the rule can't tell copies from strangers.
    if (self.executable.empty()) return older;
    for (const auto& process : processes) {
        if (process.pid == self.pid || process.terminated) continue;
        if (process.uid != self.uid || process.executable != self.executable) continue;
        if (isOlder(process, self)) older.push_back(process);
    }
    return older;
}

std::vector<ProcessEntry> terminateOlderCopies(ProcessTable& table) {
    std::vector<ProcessEntry> copies = olderCopies(table.self(), table.list());
    for (const auto& copy : copies) {
        if (table.terminate(copy))
            hostLog().info("Asked another copy, {} (pid {}), to quit", nameOf(copy), copy.pid);
        else
            hostLog().error("Couldn't ask another copy, {} (pid {}), to quit", nameOf(copy), copy.pid);
    }
    return copies;
}

void OlderCopiesWait::start(ProcessTable& table, std::vector<ProcessEntry> copies, After after,
                            std::function<void()> done) {
    // Once start returns, only the job handed to after_ holds this object. The table is kept by
    // reference and must outlive the wait.
    std::shared_ptr<OlderCopiesWait> wait(
        new OlderCopiesWait(table, std::move(copies), std::move(after), std::move(done)));
    wait->attempt();
}

OlderCopiesWait::OlderCopiesWait(ProcessTable& table, std::vector<ProcessEntry> copies, After after,
                                 std::function<void()> done)
    : table_(table), copies_(std::move(copies)), after_(std::move(after)), done_(std::move(done)) {}

void OlderCopiesWait::attempt() {
    // True for an empty list as well, so with no copies to wait for, done runs before start
    // returns.
    const bool allEnded =
        std::all_of(copies_.begin(), copies_.end(), [&](const ProcessEntry& copy) { return table_.isTerminated(copy); });
    if (allEnded) {
        // done_ is emptied before the call, so it can't run a second time.
        if (auto done = std::exchange(done_, nullptr)) done();
        return;
    }
    ++attempted_;
    auto self = shared_from_this();
    after_(pollInterval, [self] {
        // The count was raised before the sleep: after the 50th sleep it is 50, so the wait gives
        // up without checking the copies again.
        if (self->attempted_ < attempts) {
            self->attempt();
            return;
        }
        hostLog().error("Another copy of Vestrel Host is still running; starting anyway");
        if (auto done = std::exchange(self->done_, nullptr)) done();
    });
}

}  // namespace vestrel
