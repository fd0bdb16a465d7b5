/*
 * Callers push jobs onto a queue under one lock, and a single thread takes them off and runs each
 * with the lock released, so a job may itself post more. Destruction raises a stop flag in the
 * same shared state, which the loop checks before taking another job.
 */
#include "session/worker_thread.hpp"

#include <pthread.h>

#include <exception>

#include "base/log.hpp"

namespace vestrel {

WorkerThread::WorkerThread(std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    // Captures the shared state rather than this, because a detached thread still reads the lock
    // and flag after the object is gone.
    thread_ = std::thread([state = state_] { run(state); });
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
        state_->jobs.clear();
    }
    state_->wake.notify_all();
    if (isCurrent()) {
        thread_.detach();  // the last reference went inside one of our jobs; the thread ends by itself
    } else {
        thread_.join();
    }
}

void WorkerThread::post(std::function<void()> job) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

size_t WorkerThread::pending() const {
    std::lock_guard guard(state_->lock);
    return state_->jobs.size();
}

void WorkerThread::run(const std::shared_ptr<State>& state) {
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(state->lock);
            // The condition is tested before sleeping, so a job posted while another ran is found
            // although its notify woke nobody.
            state->wake.wait(guard, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping) return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            hostLog().error("A job on {} failed: {}", state->name, error.what());
        }
        job = nullptr;  // whatever the job held goes before the next wait
    }
}

}  // namespace vestrel
