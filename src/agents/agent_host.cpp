/*
 * Takes viewers' requests to run agent commands and decides what becomes of each. The public calls
 * move their arguments into a job on the host's queue and return, so settings, runs and listeners
 * need no lock. A run request is first matched against known runs, then checked, and ends in a
 * refusal or a start. An attach must come from the device and key that own the run before its
 * output is replayed or held back.
 */
#include "agents/agent_host.hpp"

#include <algorithm>

#include "agents/agent_replies.hpp"
#include "agents/agent_run.hpp"
#include "agents/unicode_text.hpp"
#include "base/log.hpp"

namespace vestrel {

namespace {

constexpr int maxUnfinishedRuns = 4;
constexpr std::size_t maxTextBytes = 65'536;
constexpr std::size_t maxFinishedRunsKept = 50;
constexpr auto finishedRunKeptFor = std::chrono::seconds(3600);

}  // namespace

// The constructor is private, which rules out make_shared. The host must be owned by a shared_ptr,
// as every queued job takes shared_from_this().
std::shared_ptr<AgentHost> AgentHost::create(Options options) {
    options.scheduler = requireScheduler(std::move(options.scheduler), "AgentHost");
    if (!options.powerInhibitor) options.powerInhibitor = systemPowerInhibitor();
    return std::shared_ptr<AgentHost>(new AgentHost(std::move(options)));
}

AgentHost::AgentHost(Options options) : options_(std::move(options)), queue_("app.quintar.agents") {}

AgentHost::~AgentHost() {
    // Every job on the queue holds the host strongly, so none is running or
    // waiting now: the runs are dropped here (their children killed and
    // reaped) without a wait on the queue, which could never end when the
    // last reference goes on a worker thread while the pool shuts down.
    replayRetry_.cancel();
    runs_.clear();
    // Released after the runs, so the hold against sleep lasts until their children are gone.
    awake_.reset();
}

// Null for an unknown run. The pointer is borrowed and ends with the map entry, so don't keep it
// beyond the current job.
AgentHost::Run* AgentHost::find(const Uuid& runID) {
    VESTREL_ASSERT_ON(queue_);
    auto it = runs_.find(runID);
    return it == runs_.end() ? nullptr : it->second.get();
}

void AgentHost::apply(Settings settings) {
    queue_.async([self = shared_from_this(), settings = std::move(settings)]() mutable {
        // Unchanged settings send nothing to the viewers.
        if (settings == self->settings_) return;
        bool wasEnabled = self->settings_.enabled;
        // Replaced before commandList() is called, so the listeners get the new list.
        self->settings_ = std::move(settings);
        auto list = self->commandList();
        for (auto& [session, viewer] : self->listeners_) viewer.send(agent_replies::commands(list));
        // Only the change from on to off stops runs. The loop walks runs_, so stopRun must not add
        // or remove entries.
        if (wasEnabled && !self->settings_.enabled) {
            for (auto& [id, run] : self->runs_)
                if (!run->finished())
                    self->stopRun(*run, AgentFinish::Reason::stopped, "Agents were turned off on this Mac.");
        }
    });
}

void AgentHost::listen(Viewer viewer) {
    queue_.async([self = shared_from_this(), viewer = std::move(viewer)]() mutable {
        // Copied first, because the same call that uses it as the key moves the viewer away. A
        // second listen from one session replaces its earlier record.
        auto session = viewer.session;
        auto& stored = self->listeners_.insert_or_assign(session, std::move(viewer)).first->second;
        stored.send(agent_replies::commands(self->commandList()));
    });
}

void AgentHost::run(AgentRunRequest request, Viewer viewer) {
    queue_.async([self = shared_from_this(), request = std::move(request), viewer = std::move(viewer)] {
        self->handleRun(request, viewer);
    });
}

void AgentHost::attach(AgentAttach attach, Viewer viewer) {
    queue_.async([self = shared_from_this(), attach = std::move(attach), viewer = std::move(viewer)] {
        self->handleAttach(attach, viewer);
    });
}

// The session's runs go on without it; it only stops receiving their output.
void AgentHost::forget(Uuid session) {
    queue_.async([self = shared_from_this(), session] {
        self->listeners_.erase(session);
        self->heldReplays_.erase(session);
        for (auto& [id, run] : self->runs_) run->watchers.erase(session);
    });
}

void AgentHost::handleRun(const AgentRunRequest& request, const Viewer& viewer) {
    VESTREL_ASSERT_ON(queue_);
    // A repeated request never starts a second process, whatever it asks for.
    if (runs_.contains(request.run)) {
        handleAttach(AgentAttach{request.run, std::nullopt}, viewer);
        return;
    }
    prune();
    // Points into settings_.commands, which can't change during this job. It stays null when no
    // entry matches.
    const AgentCommand* command = nullptr;
    for (const auto& c : settings_.commands) {
        if (c.id == request.command) {
            command = &c;
            break;
        }
    }
    if (auto message = refusal(request, command)) {
        refuse(request, viewer, command, *message);
        return;
    }
    start(request, *command, viewer);
}

// The first failing check gives the message, so the order decides what the viewer reads. Nullopt
// means the run may start, and then command is not null.
std::optional<std::string> AgentHost::refusal(const AgentRunRequest& request, const AgentCommand* command) const {
    if (!settings_.enabled) return "Agents are turned off on this Mac.";
    if (!command) return "That command isn't on this Mac's list.";
    if (trimmingWhiteSpace(request.text).empty()) return "There's nothing to send.";
    // Counts bytes of the untrimmed text, not characters; exactly 65,536 still passes.
    if (request.text.size() > maxTextBytes) return "That's too long to send in one go.";
    if (unfinishedCount() >= maxUnfinishedRuns)
        return "This Mac is already running " + std::to_string(maxUnfinishedRuns) +
               " commands. Try again when one finishes.";
    return std::nullopt;
}

// Tells the viewer and files a record that is finished from the start. The command may be null
// here. Nothing is added to runs_, so the same identifier can be tried again later.
void AgentHost::refuse(const AgentRunRequest& request, const Viewer& viewer, const AgentCommand* command,
                       const std::string& message) {
    VESTREL_ASSERT_ON(queue_);
    agentsLog().info("Refused a run from {}: {}", escapedForLog(viewer.device.name), message);
    AgentFinish finish;
    finish.run = request.run;
    finish.reason = AgentFinish::Reason::refused;
    finish.message = message;
    viewer.send(agent_replies::finished(finish));
    auto record = makeRecord(request, viewer, command);
    record.finishedAt = options_.scheduler->wallNow();
    record.outcome = AgentFinish::Reason::refused;
    record.message = message;
    report(record);
}

void AgentHost::handleAttach(const AgentAttach& attach, const Viewer& viewer) {
    VESTREL_ASSERT_ON(queue_);
    Run* run = find(attach.run);
    // An unknown run and one owned by another device or key get the same answer, so a viewer can't
    // find out which runs exist.
    if (!run || run->deviceID != viewer.device.deviceID || run->keyID != viewer.keyID) {
        viewer.send(agent_replies::finished(agent_replies::unknownRun(attach.run)));
        return;
    }
    // True means the replay has been put off and will be sent later, so nothing goes out now.
    if (holdReplay(attach, viewer)) return;
    replay(*run, attach.after, viewer);
}

int AgentHost::unfinishedCount() const {
    VESTREL_ASSERT_ON(queue_);
    return static_cast<int>(
        std::count_if(runs_.begin(), runs_.end(), [](const auto& entry) { return !entry.second->finished(); }));
}

// At most the 50 most recently finished runs stay, and only those that
// finished within the last hour; unfinished runs are never pruned.
void AgentHost::prune() {
    VESTREL_ASSERT_ON(queue_);
    std::vector<Run*> finished;
    for (auto& [id, run] : runs_)
        if (run->finished()) finished.push_back(run.get());
    // Oldest first, so the runs over the limit are taken from the front.
    std::stable_sort(finished.begin(), finished.end(), [](const Run* a, const Run* b) {
        if (!a->finishedAt) return b->finishedAt.has_value();  // missing: most distant past
        return b->finishedAt && *a->finishedAt < *b->finishedAt;
    });
    auto now = options_.scheduler->wallNow();
    // Signed, so fewer than 50 runs give a negative number and not a huge one. With 53 finished
    // runs it is 3: the three oldest go whatever their age, and the other 50 only if they finished
    // more than 3600 s ago.
    auto excess = static_cast<long>(finished.size()) - static_cast<long>(maxFinishedRunsKept);
    for (Run* run : finished) {
        bool remove;
        if (excess > 0) {
            remove = true;
            --excess;
        } else {
            auto at = run->finishedAt.value_or(now);  // missing: counts as now, so it stays
            remove = now - at > finishedRunKeptFor;
        }
        if (remove) runs_.erase(run->id);
    }
}

void AgentHost::report(const AgentRunRecord& record) {
    VESTREL_ASSERT_ON(queue_);
    if (onRecord) onRecord(record);
}

}  // namespace vestrel
