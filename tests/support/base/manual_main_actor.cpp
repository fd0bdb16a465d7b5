/*
 * Queues posted jobs under a mutex and runs them on the thread that calls runPending() or
 * runUntil(), which sleeps between batches until a post or its deadline.
 */
#include "support/base/manual_main_actor.hpp"

namespace vestrel {

void ManualMainActor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    posted_.notify_all();
}

int ManualMainActor::runPending() {
    // Its jobs run as on the main actor: blocking platform calls in them fail the debug check.
    MainActorThreadMark mark;
    int count = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return count;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so a job can post another, which this loop then picks up.
        job();
        ++count;
    }
}

bool ManualMainActor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !jobs_.empty(); })) {
            // runPending() takes the same mutex, so it must be released first.
            lock.unlock();
            runPending();
            return done();
        }
    }
}

}  // namespace vestrel
