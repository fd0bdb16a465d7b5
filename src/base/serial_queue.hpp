#pragma once
// SerialQueue: the serial queue every stateful component owns. It is a strand
// on the process's shared worker pool: jobs run one at a time, in the order
// they were posted, on whichever worker thread is free.
//
// Jobs never let an exception escape: one that throws is logged and dropped,
// so a fault in one component can't take a worker thread down.
//
// This header stays free of Asio, as most of the code base includes it. Code
// that owns sockets or timers includes base/serial_queue_executor.hpp for the
// queue's strand (`executor()`) and the shared worker pool.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vestrel {

using Job = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

// A cancellable pending or repeating timer (behind QueueScheduler's jobs). Cancelling is safe from any
// thread; once cancel() returns on the timer's own queue the job will not run.
class TimerHandle {
public:
    TimerHandle() = default;
    void cancel();
    bool active() const;

    struct State;  // internal to SerialQueue

private:
    friend class SerialQueue;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class SerialQueue {
public:
    // label: "app.quintar.<component>", shown in logs.
    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return *label_; }

    // Runs the job later on this queue. Delayed and repeating work goes
    // through a Scheduler (base/scheduler.hpp), so tests can move its time.
    void async(Job job) const;
    // Runs the job on this queue and waits for it; runs it directly when
    // already on this queue. Never call it from a job of a queue this job waits on.
    void sync(const Job& job) const;

    // True while the calling code runs on this queue.
    bool isCurrent() const;

    // For Asio objects (sockets, timers) whose handlers must run on this
    // queue: the queue's strand. Defined in base/serial_queue_executor.hpp.
    const auto& executor() const;

private:
    friend class QueueScheduler;
    // Runs the job on this queue after the delay.
    TimerHandle after(Duration delay, Job job) const;
    // Runs the job first after `first`, then every `interval` until cancelled.
    TimerHandle every(Duration first, Duration interval, Job job) const;

    // Pending jobs hold the label, not the queue, so a queue may be destroyed
    // while jobs it posted are still waiting.
    std::shared_ptr<const std::string> label_;
    struct Strand;  // the Asio strand (base/serial_queue_executor.hpp)
    std::unique_ptr<const Strand> strand_;
};

// Quitting: lets the jobs that are running finish, joins the shared worker
// threads and destroys the jobs still waiting (and the timers' waits) on the
// calling thread, so what they hold goes before this returns. Afterwards no
// job runs any more and SerialQueue::sync returns at once without running
// its job. Call it once from the main thread, after
// the work that must be done was waited for.
void stopSharedWorkerPool();
// True once stopSharedWorkerPool began (or the process is exiting).
bool sharedWorkerPoolStopped();

}  // namespace vestrel

// Debug check that code runs on the queue that owns its state.
#ifndef NDEBUG
#include <cassert>
#define VESTREL_ASSERT_ON(queue) assert((queue).isCurrent() && "called off its serial queue")
#else
#define VESTREL_ASSERT_ON(queue) ((void)0)
#endif
