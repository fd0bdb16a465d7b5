#pragma once
// SerialQueue: the serial queue every stateful component owns. It is a strand
// on the process's shared worker pool: jobs run one at a time, in the order
// they were posted, on whichever worker thread is free.
//
// Jobs never let an exception escape: one that throws is logged and dropped,
// so a fault in one component can't take a worker thread down.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vestrel {

using Job = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

// The shared worker threads behind every SerialQueue and socket.
boost::asio::thread_pool& sharedWorkerPool();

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
    using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

    // label: "app.quintar.<component>", shown in logs.
    explicit SerialQueue(std::string label);
    SerialQueue(std::string label, boost::asio::thread_pool& pool);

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

    // For Asio objects (sockets, timers) whose handlers must run on this queue.
    const Strand& executor() const { return strand_; }

private:
    friend class QueueScheduler;
    // Runs the job on this queue after the delay.
    TimerHandle after(Duration delay, Job job) const;
    // Runs the job first after `first`, then every `interval` until cancelled.
    TimerHandle every(Duration first, Duration interval, Job job) const;

    // Pending jobs hold the label, not the queue, so a queue may be destroyed
    // while jobs it posted are still waiting.
    std::shared_ptr<const std::string> label_;
    Strand strand_;
};

}  // namespace vestrel

// Debug check that code runs on the queue that owns its state.
#ifndef NDEBUG
#include <cassert>
#define VESTREL_ASSERT_ON(queue) assert((queue).isCurrent() && "called off its serial queue")
#else
#define VESTREL_ASSERT_ON(queue) ((void)0)
#endif
