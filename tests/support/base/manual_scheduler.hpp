#pragma once
// ManualScheduler: the Scheduler double whose time moves only when the test
// advances it.

#include <mutex>
#include <optional>
#include <vector>

#include "base/scheduler.hpp"

namespace vestrel {

// Time stands still until advance(); due jobs then run on their queues, in
// due order, each waited for, so the test sees their effects on return.
class ManualScheduler final : public Scheduler {
public:
    ManualScheduler();

    ScheduledJob after(const SerialQueue& queue, Duration delay, Job job) override;
    ScheduledJob every(const SerialQueue& queue, Duration first, Duration interval, Job job) override;
    MonotonicTime monotonicNow() const override;
    WallTime wallNow() const override;

    // Moves both clocks forward, running every job that falls due on the way
    // (also those scheduled by jobs run meanwhile). Call it off those queues.
    void advance(Duration by);
    // Jobs scheduled and neither run nor cancelled.
    int pendingCount() const;
    // Every job ever scheduled (a repeating one once): grows when a component
    // schedules work, which tests can wait for.
    long scheduledCount() const;
    // When the earliest pending job falls due; none without one.
    std::optional<MonotonicTime> nextDue() const;

private:
    struct Entry {
        MonotonicTime due;
        long sequence;
        const SerialQueue* queue;
        std::shared_ptr<Job> job;
        std::shared_ptr<bool> cancelled;
        Duration interval{};  // zero for a job that runs once
    };
    ScheduledJob add(const SerialQueue& queue, Duration delay, Duration interval, Job job);
    mutable std::mutex mutex_;
    MonotonicTime monotonic_;
    WallTime wall_;
    long sequence_ = 0;
    long scheduled_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace vestrel
