/*
 * Keeps jobs in one list with their due times and runs them from advance(), which steps both
 * clocks from one due time to the next. The mutex guards the list, the clocks and the cancel
 * flags, but is released while a job runs, so jobs can schedule, cancel and read the time. A
 * cancel only sets a flag shared with the entry; advance() removes such entries later.
 */
#include "support/base/manual_scheduler.hpp"

#include <algorithm>

namespace vestrel {

ManualScheduler::ManualScheduler()
    : monotonic_(std::chrono::steady_clock::now()), wall_(std::chrono::system_clock::now()) {}

ScheduledJob ManualScheduler::after(const SerialQueue& queue, Duration delay, Job job) {
    return add(queue, delay, Duration::zero(), std::move(job));
}

ScheduledJob ManualScheduler::every(const SerialQueue& queue, Duration first, Duration interval, Job job) {
    // At least one tick, since a zero interval marks a job that runs once.
    return add(queue, first, std::max(interval, Duration(1)), std::move(job));
}

ScheduledJob ManualScheduler::add(const SerialQueue& queue, Duration delay, Duration interval, Job job) {
    std::lock_guard lock(mutex_);
    ++scheduled_;
    auto cancelled = std::make_shared<bool>(false);
    entries_.push_back(Entry{monotonic_ + delay, sequence_++, &queue,
                             std::make_shared<Job>(std::move(job)), cancelled, interval});
    // Captures the scheduler itself, which must outlive a handle that still cancels.
    return ScheduledJob([this, cancelled] {
        std::lock_guard lock(mutex_);
        *cancelled = true;
    });
}

MonotonicTime ManualScheduler::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

WallTime ManualScheduler::wallNow() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

// A job first due at 100 ms and repeating every 250 ms runs at 100, 350 and 600 when advanced by
// 600 ms: a job due exactly at the target still runs. Its next run waits at 850.
void ManualScheduler::advance(Duration by) {
    MonotonicTime target;
    {
        std::lock_guard lock(mutex_);
        target = monotonic_ + by;
    }
    for (;;) {
        Entry next;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [](const Entry& e) { return *e.cancelled; });
            auto due = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                // Jobs due at the same moment run in the order they were scheduled.
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (due == entries_.end() || due->due > target) {
                wall_ += target - monotonic_;
                monotonic_ = target;
                return;
            }
            wall_ += due->due - monotonic_;
            monotonic_ = std::max(monotonic_, due->due);
            next = std::move(*due);
            entries_.erase(due);
            if (next.interval > Duration::zero()) {
                // The next run of a repeating job is due one interval on; a
                // cancel, also from the job itself, removes it.
                entries_.push_back(Entry{next.due + next.interval, sequence_++, next.queue, next.job, next.cancelled,
                                         next.interval});
            }
        }
        // Checked again on the queue: a cancel made there before this runs wins.
        next.queue->sync([&] {
            bool cancelled;
            {
                std::lock_guard lock(mutex_);
                cancelled = *next.cancelled;
            }
            if (!cancelled) (*next.job)();
        });
    }
}

long ManualScheduler::scheduledCount() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

std::optional<MonotonicTime> ManualScheduler::nextDue() const {
    std::lock_guard lock(mutex_);
    std::optional<MonotonicTime> earliest;
    for (const auto& e : entries_)
        if (!*e.cancelled && (!earliest || e.due < *earliest)) earliest = e.due;
    return earliest;
}

int ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    // Cancelled entries can linger until the next advance(), so they are left out here.
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !*e.cancelled; }));
}

}  // namespace vestrel
