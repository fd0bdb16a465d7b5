#include "base/scheduler.hpp"

#include <algorithm>

namespace vestrel {

ScheduledJob QueueScheduler::after(const SerialQueue& queue, Duration delay, Job job) {
    auto timer = queue.after(delay, std::move(job));
    return ScheduledJob([timer]() mutable { timer.cancel(); });
}

ScheduledJob QueueScheduler::every(const SerialQueue& queue, Duration first, Duration interval, Job job) {
    auto timer = queue.every(first, std::max(interval, Duration(1)), std::move(job));
    return ScheduledJob([timer]() mutable { timer.cancel(); });
}

}  // namespace vestrel
