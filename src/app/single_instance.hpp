#pragma once
// The single-instance rule: a newly started host asks every older copy of
// itself (same user, same program file) to quit, waits for them at most
// 50 × 0.1 s, and then starts its model, whether they quit or not.

#include <functional>
#include <memory>
#include <vector>

#include "app/process_table.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

// The copies `self` must ask to quit, in table order: same user, same program
// file, another pid, not ended, and older: started earlier when both start
// times are known and differ, otherwise a lower pid.
std::vector<ProcessEntry> olderCopies(const ProcessEntry& self, const std::vector<ProcessEntry>& processes);

// Asks every older copy to quit (logging each request, accepted or not) and
// returns all of them.
std::vector<ProcessEntry> terminateOlderCopies(ProcessTable& table);

// Waits on the main actor for the asked copies to end: up to 50 attempts,
// each returning at once when every copy has ended and otherwise sleeping
// 0.1 s; after the 50th sleep it logs that another copy is still running.
// Then `done` runs, once.
class OlderCopiesWait : public std::enable_shared_from_this<OlderCopiesWait> {
public:
    static constexpr int attempts = 50;
    static constexpr Duration pollInterval = std::chrono::milliseconds(100);

    // Runs a job on the main actor after a delay.
    using After = std::function<void(Duration, std::function<void()>)>;

    static void start(ProcessTable& table, std::vector<ProcessEntry> copies, After after, std::function<void()> done);

private:
    OlderCopiesWait(ProcessTable& table, std::vector<ProcessEntry> copies, After after, std::function<void()> done);
    void attempt();

    ProcessTable& table_;
    std::vector<ProcessEntry> copies_;
    After after_;
    std::function<void()> done_;
    int attempted_ = 0;
};

}  // namespace vestrel
