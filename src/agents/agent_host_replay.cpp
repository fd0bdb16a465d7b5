// Re-attachment's replay of a run: sent at once to a viewer that keeps up;
// for a backed-up viewer it waits, merged with later attaches to that run,
// and goes once the viewer can take it.

#include <algorithm>
#include <chrono>

#include "agents/agent_host.hpp"
#include "agents/agent_replies.hpp"
#include "agents/agent_run.hpp"

namespace vestrel {

namespace {

// Everything either of two replays would send: absent (every kept chunk) wins.
std::optional<int64_t> lowest(std::optional<int64_t> a, std::optional<int64_t> b) {
    if (!a || !b) return std::nullopt;
    return std::min(*a, *b);
}

bool canTake(const AgentHost::Viewer& viewer) { return !viewer.canTakeReplay || viewer.canTakeReplay(); }

}  // namespace

void AgentHost::replay(Run& run, std::optional<int64_t> after, const Viewer& viewer) {
    VESTREL_ASSERT_ON(queue_);
    flush(run);  // so the history below is complete
    auto elapsed = std::chrono::duration<double>(options_.scheduler->monotonicNow() - run.started).count();
    viewer.send(agent_replies::started(AgentStarted{run.id, run.command.name, run.timeLimit, elapsed}));
    for (auto& chunk : run.history.after(after)) viewer.send(agent_replies::output(std::move(chunk)));
    if (run.finished())
        viewer.send(agent_replies::finished(*run.finish));
    else
        run.watchers.insert_or_assign(viewer.session, viewer);
}

bool AgentHost::holdReplay(const AgentAttach& attach, const Viewer& viewer) {
    VESTREL_ASSERT_ON(queue_);
    auto held = heldReplays_.find(viewer.session);
    if (held == heldReplays_.end()) {
        if (canTake(viewer)) return false;
        held = heldReplays_.emplace(viewer.session, HeldReplays{viewer, {}}).first;
    } else {
        held->second.viewer = viewer;  // the newest record of that session
    }
    auto& runs = held->second.runs;
    auto same = std::find_if(runs.begin(), runs.end(), [&](const HeldReplay& r) { return r.run == attach.run; });
    if (same == runs.end()) {
        runs.push_back(HeldReplay{attach.run, attach.after});
    } else {
        same->after = lowest(same->after, attach.after);
    }
    // Behind replays that wait, in order; they all go now if the viewer caught up.
    releaseHeldReplays(viewer.session);
    if (heldReplays_.contains(viewer.session)) armReplayRetry();
    return true;
}

void AgentHost::releaseHeldReplays(const Uuid& session) {
    VESTREL_ASSERT_ON(queue_);
    auto held = heldReplays_.find(session);
    if (held == heldReplays_.end()) return;
    const Viewer viewer = held->second.viewer;
    auto& runs = held->second.runs;
    std::size_t sent = 0;
    // Each replay counts in what the viewer has to take before the next.
    while (sent < runs.size() && canTake(viewer)) {
        const HeldReplay next = runs[sent++];
        Run* run = find(next.run);
        if (run) {
            replay(*run, next.after, viewer);
        } else {
            viewer.send(agent_replies::finished(agent_replies::unknownRun(next.run)));  // pruned meanwhile
        }
    }
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(sent));
    if (runs.empty()) heldReplays_.erase(held);
}

void AgentHost::armReplayRetry() {
    VESTREL_ASSERT_ON(queue_);
    if (replayRetryArmed_) return;
    replayRetryArmed_ = true;
    std::weak_ptr<AgentHost> weak = weak_from_this();
    replayRetry_ = options_.scheduler->after(queue_, options_.replayRetry, [weak] {
        if (auto host = weak.lock()) host->retryHeldReplays();
    });
}

void AgentHost::retryHeldReplays() {
    VESTREL_ASSERT_ON(queue_);
    replayRetryArmed_ = false;
    std::vector<Uuid> sessions;
    for (const auto& [session, held] : heldReplays_) sessions.push_back(session);
    for (const auto& session : sessions) releaseHeldReplays(session);
    if (!heldReplays_.empty()) armReplayRetry();
}

}  // namespace vestrel
