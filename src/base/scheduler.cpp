/*
 * Turns a queue's private timers into ScheduledJobs. Each job's closure holds a copy of the
 * TimerHandle, so dropping the job without cancelling leaves the timer running.
 */
#include "base/scheduler.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vestrel {

std::shared_ptr<Scheduler> requireScheduler(std::shared_ptr<Scheduler> scheduler, const char* component) {
    if (!scheduler) {
        throw std::invalid_argument(std::string(component) +
                                    " needs the application's scheduler: hand it the one the other components use");
    }
    return scheduler;
}

ScheduledJob QueueScheduler::after(const SerialQueue& queue, Duration delay, Job job) {
    auto timer = queue.after(delay, std::move(job));
    return ScheduledJob([timer]() mutable { timer.cancel(); });
}

ScheduledJob QueueScheduler::every(const SerialQueue& queue, Duration first, Duration interval, Job job) {
    // Each expiry is the last one plus the interval, so zero or less becomes one tick.
    auto timer = queue.every(first, std::max(interval, Duration(1)), std::move(job));
    return ScheduledJob([timer]() mutable { timer.cancel(); });
}

}  // namespace vestrel
