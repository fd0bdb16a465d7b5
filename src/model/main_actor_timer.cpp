/*
 * Runs a job on the main actor after a delay that is measured on a separate serial queue. Each
 * round has two steps: the scheduler's callback arms the next round if the timer repeats, then
 * posts the run to the main actor. Both steps hold the state weakly and check the cancelled flag,
 * so cancelling also stops a run that is already posted.
 */
#include "model/main_actor_timer.hpp"

#include <atomic>
#include <mutex>

namespace vestrel {
namespace {

// Where the delays are measured; never destroyed, so a delay still pending at
// exit has a queue to run on.
const SerialQueue& timerQueue() {
    static const SerialQueue* queue = new SerialQueue("app.quintar.main-timers");
    return *queue;
}

}  // namespace

struct MainActorTimer::State : std::enable_shared_from_this<State> {
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<MainActor> mainActor;
    Duration interval{};
    bool repeats = false;
    Job job;
    std::atomic<bool> cancelled{false};
    std::atomic<int> runs{0};
    std::mutex lock;
    ScheduledJob pending;

    void schedule() {
        // Needs a State already owned by a shared_ptr, as both factories make it.
        std::weak_ptr<State> weak = shared_from_this();
        auto next = scheduler->after(timerQueue(), interval, [weak] {
            auto state = weak.lock();
            if (!state || state->cancelled) return;
            // Armed before the job runs, so a slow job doesn't delay the next round: runs can
            // queue up on the main actor.
            if (state->repeats) state->schedule();
            state->mainActor->post([weak] {
                auto state = weak.lock();
                if (!state || state->cancelled) return;
                // Counted first, so the job sees 1 from runs() during its first run.
                ++state->runs;
                state->job();
            });
        });
        std::lock_guard guard(lock);
        // cancel() may have come after the job was scheduled but before this lock. It sets the
        // flag before locking, so either this check sees the flag or cancel() finds the job in
        // pending.
        if (cancelled) {
            next.cancel();
        } else {
            pending = std::move(next);
        }
    }

    void cancel() {
        cancelled = true;
        ScheduledJob job;
        {
            std::lock_guard guard(lock);
            job = std::move(pending);
        }
        // Outside the lock, so the scheduler is never called with it held.
        job.cancel();
    }
};

std::shared_ptr<MainActorTimer> MainActorTimer::once(std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<MainActor> mainActor, Duration delay, Job job) {
    auto state = std::make_shared<State>();
    state->scheduler = std::move(scheduler);
    state->mainActor = std::move(mainActor);
    state->interval = delay;
    state->job = std::move(job);
    state->schedule();
    return std::shared_ptr<MainActorTimer>(new MainActorTimer(state));
}

std::shared_ptr<MainActorTimer> MainActorTimer::repeating(std::shared_ptr<Scheduler> scheduler,
                                                          std::shared_ptr<MainActor> mainActor, Duration interval,
                                                          Job job) {
    auto state = std::make_shared<State>();
    state->scheduler = std::move(scheduler);
    state->mainActor = std::move(mainActor);
    state->interval = interval;
    state->repeats = true;
    state->job = std::move(job);
    // Last, because the timer queue may read the fields from here on.
    state->schedule();
    return std::shared_ptr<MainActorTimer>(new MainActorTimer(state));
}

MainActorTimer::~MainActorTimer() { state_->cancel(); }

void MainActorTimer::cancel() { state_->cancel(); }

bool MainActorTimer::isCancelled() const { return state_->cancelled; }

int MainActorTimer::runs() const { return state_->runs; }

}  // namespace vestrel
