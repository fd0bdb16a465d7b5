#pragma once
// MainActorTimer: a job that runs on the main actor after a delay, once or
// again every interval (the first run one interval after the start). Time
// comes from the injected Scheduler, so tests move it themselves. The delay is
// measured on a queue of its own; the job itself always runs on the main actor.
// It is the one way to time work on the main actor: the model, the windows
// and the views all use it (MainActorTimers), never a toolkit timer.
//
// Dropping the last reference cancels it. Cancel on the main actor: once
// cancel() returns there, the job will not run again.

#include <memory>

#include "base/main_actor.hpp"
#include "base/scheduler.hpp"

namespace vestrel {

class MainActorTimer {
public:
    static std::shared_ptr<MainActorTimer> once(std::shared_ptr<Scheduler> scheduler,
                                                std::shared_ptr<MainActor> mainActor, Duration delay, Job job);
    static std::shared_ptr<MainActorTimer> repeating(std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<MainActor> mainActor, Duration interval,
                                                     Job job);
    ~MainActorTimer();
    MainActorTimer(const MainActorTimer&) = delete;
    MainActorTimer& operator=(const MainActorTimer&) = delete;

    void cancel();
    bool isCancelled() const;
    // Runs of the job so far (main actor).
    int runs() const;

    struct State;

private:
    explicit MainActorTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The application's scheduler and main actor together: what a window or a
// view is handed to time its own work on the main actor.
struct MainActorTimers {
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<MainActor> mainActor;

    std::shared_ptr<MainActorTimer> once(Duration delay, Job job) const {
        return MainActorTimer::once(scheduler, mainActor, delay, std::move(job));
    }
    std::shared_ptr<MainActorTimer> repeating(Duration interval, Job job) const {
        return MainActorTimer::repeating(scheduler, mainActor, interval, std::move(job));
    }
};

}  // namespace vestrel
