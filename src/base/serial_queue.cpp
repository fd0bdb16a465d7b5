#include "base/serial_queue.hpp"
#include "base/serial_queue_executor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include "base/log.hpp"

namespace vestrel {

namespace asio = boost::asio;

namespace {

// Set as the process exits, before the shared pool stops: a job then waiting
// in sync for another queue would wait for ever, as nothing runs any more.
std::atomic<bool> sharedPoolExiting{false};

// The pool, with the step Asio keeps to itself: destroying the work still
// waiting (jobs, timers' and sockets' waits) on the calling thread, which
// otherwise happens only when the pool itself goes, at exit.
struct WorkerPool : asio::thread_pool {
    using asio::thread_pool::thread_pool;
    void destroyWaitingWork() { shutdown(); }
};

struct SharedPool {
    ~SharedPool() { sharedPoolExiting = true; }  // the pool is stopped and joined after this
    WorkerPool pool{std::max(4u, std::thread::hardware_concurrency())};
};

SharedPool& sharedPool() {
    // OpenSSL frees its locks in an exit handler, and exit handlers run in
    // the reverse order of their registration. The pool's threads may still
    // drop a TLS context while the pool is joined at exit, so OpenSSL is set
    // up (its handler registered) before the pool: it is torn down after.
    static const bool openSslFirst = OPENSSL_init_ssl(0, nullptr) == 1;
    (void)openSslFirst;
    // Enough threads that a blocking call (a child process reaped, a test
    // waiting) never starves the other queues.
    static SharedPool shared;
    return shared;
}

}  // namespace

asio::thread_pool& sharedWorkerPool() { return sharedPool().pool; }

void stopSharedWorkerPool() {
    auto& pool = sharedPool().pool;
    sharedPoolExiting = true;
    pool.stop();
    pool.join();
    // The dropped jobs go now, while what they hold on to (a component's last
    // reference, with a save still to write through a store) can still be
    // used, not at exit after the stores are gone.
    pool.destroyWaitingWork();
}

bool sharedWorkerPoolStopped() { return sharedPoolExiting; }

struct TimerHandle::State {
    explicit State(const QueueStrand& strand) : timer(strand) {}
    asio::steady_timer timer;  // touched only on its queue
    std::atomic<bool> cancelled{false};
};

void TimerHandle::cancel() {
    if (!state_) return;
    state_->cancelled = true;
    auto state = state_;
    asio::post(state->timer.get_executor(), [state] { state->timer.cancel(); });
}

bool TimerHandle::active() const { return state_ && !state_->cancelled; }

SerialQueue::SerialQueue(std::string label)
    : label_(std::make_shared<const std::string>(std::move(label))),
      strand_(std::make_unique<const Strand>(Strand{asio::make_strand(sharedWorkerPool().get_executor())})) {}

SerialQueue::~SerialQueue() = default;

namespace {

using Label = std::shared_ptr<const std::string>;

void runGuarded(const Label& label, const Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        hostLog().error("A job on {} failed: {}", *label, e.what());
    } catch (...) {
        hostLog().error("A job on {} failed with an unknown exception", *label);
    }
}

void armRepeating(std::shared_ptr<TimerHandle::State> state, Duration interval, std::shared_ptr<Job> job,
                  Label label);

}  // namespace

void SerialQueue::async(Job job) const {
    asio::post(executor(), [label = label_, job = std::move(job)] { runGuarded(label, job); });
}

TimerHandle SerialQueue::after(Duration delay, Job job) const {
    auto state = std::make_shared<TimerHandle::State>(executor());
    state->timer.expires_after(delay);
    state->timer.async_wait([label = label_, state, job = std::move(job)](const boost::system::error_code& ec) {
        if (ec || state->cancelled) return;
        state->cancelled = true;  // fired: no longer active
        runGuarded(label, job);
    });
    return TimerHandle(state);
}

namespace {
void armRepeating(std::shared_ptr<TimerHandle::State> state, Duration interval, std::shared_ptr<Job> job,
                  Label label) {
    state->timer.async_wait([state, interval, job, label](const boost::system::error_code& ec) {
        if (ec || state->cancelled) return;
        runGuarded(label, *job);
        if (state->cancelled) return;
        state->timer.expires_at(state->timer.expiry() + interval);
        armRepeating(state, interval, job, label);
    });
}
}  // namespace

TimerHandle SerialQueue::every(Duration first, Duration interval, Job job) const {
    auto state = std::make_shared<TimerHandle::State>(executor());
    state->timer.expires_after(first);
    armRepeating(state, interval, std::make_shared<Job>(std::move(job)), label_);
    return TimerHandle(state);
}

void SerialQueue::sync(const Job& job) const {
    if (isCurrent()) {
        runGuarded(label_, job);
        return;
    }
    if (sharedPoolExiting) return;  // nothing runs any more
    // The job and its promise are shared with the posted work, so a caller
    // that gives up at exit leaves nothing dangling behind it.
    struct Pending {
        Job job;
        std::promise<void> done;
    };
    auto pending = std::make_shared<Pending>(Pending{job, {}});
    auto finished = pending->done.get_future();
    asio::post(executor(), [label = label_, pending] {
        runGuarded(label, pending->job);
        pending->done.set_value();
    });
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (sharedPoolExiting) return;  // no logging: the logger may be gone already
    }
}

bool SerialQueue::isCurrent() const { return executor().running_in_this_thread(); }

}  // namespace vestrel
