#pragma once
// Scheduler: the one clock and the one way to run delayed and repeating work,
// behind an interface every component takes from its owner, so tests move
// time themselves. QueueScheduler uses the real clocks and the queue's own
// timers; tests use a double whose time moves only when they advance it.

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "base/serial_queue.hpp"

namespace vestrel {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A delayed job that can be called off. Cancelling on the job's own queue
// guarantees it won't run; cancelling an empty or finished one does nothing.
class ScheduledJob {
public:
    ScheduledJob() = default;
    explicit ScheduledJob(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    void cancel() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs the job on the queue after the delay.
    virtual ScheduledJob after(const SerialQueue& queue, Duration delay, Job job) = 0;
    // Runs the job on the queue first after `first`, then every `interval`
    // (at least 1 ns) until cancelled.
    virtual ScheduledJob every(const SerialQueue& queue, Duration first, Duration interval, Job job) = 0;
    // For elapsed times and durations.
    virtual MonotonicTime monotonicNow() const = 0;
    // For dates shown to people and stored in records.
    virtual WallTime wallNow() const = 0;
};

// The scheduler a component's owner handed it. Every component takes its time
// from the one scheduler the application builds, so a missing one is a wiring
// fault: this throws std::invalid_argument naming the component instead of
// quietly running it on real time.
std::shared_ptr<Scheduler> requireScheduler(std::shared_ptr<Scheduler> scheduler, const char* component);

class QueueScheduler final : public Scheduler {
public:
    ScheduledJob after(const SerialQueue& queue, Duration delay, Job job) override;
    ScheduledJob every(const SerialQueue& queue, Duration first, Duration interval, Job job) override;
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace vestrel
