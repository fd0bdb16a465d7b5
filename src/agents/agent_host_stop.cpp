// Stopping runs (by the device, the owner, the time limit, the output limit,
// switching agents off and quitting), the child's exit, and finishing a run
// exactly once.

#include <signal.h>

#include "agents/agent_host.hpp"
#include "agents/agent_replies.hpp"
#include "agents/agent_run.hpp"
#include "agents/duration_text.hpp"
#include "base/log.hpp"
#include "wire/json_codec.hpp"

namespace vestrel {

ScheduledJob AgentHost::schedule(Duration delay, void (AgentHost::*job)(const Uuid&), const Uuid& runID) {
    std::weak_ptr<AgentHost> weak = weak_from_this();
    return options_.scheduler->after(queue_, delay, [weak, job, runID] {
        if (auto host = weak.lock()) (host.get()->*job)(runID);
    });
}

void AgentHost::stopRun(Run& run, AgentFinish::Reason reason, std::string message) {
    VESTREL_ASSERT_ON(queue_);
    if (run.finished() || run.stopReason) return;  // the first stop wins
    run.stopReason = reason;
    run.stopMessage = message;
    if (run.pid <= 0) return;  // nothing launched: the run ends through its own path
    agentsLog().info("Stopping {}: {}", run.command.name, message);
    if (!run.process->signalGroup(SIGTERM) && !run.exit) run.process->signalProcess(SIGTERM);
    run.timers.push_back(schedule(options_.stopEscalation, &AgentHost::killIfStillRunning, run.id));
}

void AgentHost::killIfStillRunning(const Uuid& runID) {
    VESTREL_ASSERT_ON(queue_);
    Run* run = find(runID);
    if (!run || run->exit || run->pid <= 0 || !run->process) return;
    if (!run->process->signalGroup(SIGKILL) && !run->exit) run->process->signalProcess(SIGKILL);
}

void AgentHost::timeLimitReached(const Uuid& runID) {
    VESTREL_ASSERT_ON(queue_);
    if (Run* run = find(runID))
        stopRun(*run, AgentFinish::Reason::timedOut,
                "Stopped after " + durationText(run->timeLimit) + ", this Mac's time limit.");
}

void AgentHost::stop(Uuid runID, Viewer viewer) {
    queue_.async([self = shared_from_this(), runID, viewer = std::move(viewer)] {
        Run* run = self->find(runID);
        // Only the device and key that started the run; anyone else is ignored without a reply.
        if (!run || run->deviceID != viewer.device.deviceID || run->keyID != viewer.keyID) return;
        self->stopRun(*run, AgentFinish::Reason::stopped, "Stopped from " + viewer.device.name + ".");
    });
}

void AgentHost::stopFromMac(Uuid runID) {
    queue_.async([self = shared_from_this(), runID] {
        if (Run* run = self->find(runID)) self->stopRun(*run, AgentFinish::Reason::stopped, "Stopped on the Mac.");
    });
}

void AgentHost::stopAll(std::string message, std::function<void()> done) {
    queue_.async([self = shared_from_this(), message = std::move(message), done = std::move(done)] {
        self->stopEveryRun(message);
        if (done) done();
    });
}

int AgentHost::unfinishedRuns() {
    int count = 0;
    queue_.sync([&] { count = unfinishedCount(); });
    return count;
}

void AgentHost::killUnfinished() {
    queue_.sync([&] {
        for (auto& [id, run] : runs_) {
            // An unfinished run still holds its child (reaped only when it
            // finishes), so its group can't have been reused.
            if (run->finished() || run->pid <= 0 || !run->process) continue;
            agentsLog().info("Killing what is left of {}", run->command.name);
            if (!run->process->signalGroup(SIGKILL) && !run->exit) run->process->signalProcess(SIGKILL);
        }
    });
}

void AgentHost::stopAllAndWait(std::string message) {
    queue_.sync([&] { stopEveryRun(message); });
}

void AgentHost::stopEveryRun(const std::string& message) {
    VESTREL_ASSERT_ON(queue_);
    for (auto& [id, run] : runs_)
        if (!run->finished()) stopRun(*run, AgentFinish::Reason::stopped, message);
}

void AgentHost::exited(const Uuid& runID, ChildExit exit) {
    VESTREL_ASSERT_ON(queue_);
    Run* run = find(runID);
    if (!run || run->finished()) return;
    run->exit = exit;
    if (run->openStreams < 1) {
        finish(*run);
        return;
    }
    // Descendants may hold the pipes open after the child is gone.
    std::weak_ptr<AgentHost> weak = weak_from_this();
    run->timers.push_back(options_.scheduler->after(queue_, options_.exitGrace, [weak, runID] {
        auto host = weak.lock();
        if (!host) return;
        if (Run* r = host->find(runID)) host->finish(*r);
    }));
}

void AgentHost::finish(Run& run, std::optional<AgentFinish::Reason> reason, std::optional<std::string> message) {
    VESTREL_ASSERT_ON(queue_);
    if (run.finished()) return;
    flush(run);
    for (auto& timer : run.timers) timer.cancel();
    run.timers.clear();
    if (run.process) run.process->closePipes();
    run.decoders.clear();  // bytes still waiting for the rest of a character are dropped
    // Whatever a stopped child left running in its group goes too. The
    // child is not reaped yet, so the group can't have been reused.
    if (run.stopReason && run.pid > 0) run.process->signalGroup(SIGKILL);

    AgentFinish end;
    end.run = run.id;
    end.reason = reason.value_or(run.stopReason.value_or(AgentFinish::Reason::exited));
    end.message = message ? message : run.stopMessage;
    if (run.exit) {
        end.status = run.exit->status();
        if (run.exit->signaled && !end.message) end.message = "Ended by signal " + std::to_string(run.exit->code) + ".";
    }
    end.duration = std::chrono::duration<double>(options_.scheduler->monotonicNow() - run.started).count();
    end.lastIndex = run.history.lastIndex();

    run.finish = end;
    run.finishedAt = options_.scheduler->wallNow();
    if (run.process) {
        run.process->reap();
        run.process.reset();
    }
    for (auto& [session, viewer] : run.watchers) viewer.send(agent_replies::finished(end));
    run.watchers.clear();

    run.record.finishedAt = run.finishedAt;
    run.record.outcome = end.reason;
    run.record.status = end.status;
    run.record.message = end.message;
    report(run.record);
    agentsLog().info("{} ended: {} {}", run.command.name, std::string(toString(end.reason)),
                     end.status ? std::to_string(*end.status) : std::string("-"));
    updateAwake();
}

// Held while at least one run is unfinished; a failed take leaves none and
// the next update tries again.
void AgentHost::updateAwake() {
    VESTREL_ASSERT_ON(queue_);
    bool wanted = unfinishedCount() > 0;
    if (wanted && !awake_)
        awake_ = options_.powerInhibitor->take("PreventUserIdleSystemSleep", "A Vestrel agent command is running");
    else if (!wanted)
        awake_.reset();
}

}  // namespace vestrel
