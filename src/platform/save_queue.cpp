#include "platform/save_queue.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/log.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

struct SaveQueue::State : std::enable_shared_from_this<State> {
    State(std::string label, std::string what, Write write, std::shared_ptr<Scheduler> scheduler)
        : scheduler(std::move(scheduler)), queue(std::move(label)), what(std::move(what)), write(std::move(write)) {}

    // Writes the owner's state once if a change is pending: asked for and not
    // yet written, or written by a write that failed.
    void writePending() {
        std::lock_guard writing(writeMutex);  // one write at a time, even at quit
        std::uint64_t target;
        {
            std::lock_guard lock(mutex);
            scheduled = false;  // a request from now on needs a write of its own
            if (written >= requested || !write) return;
            target = requested;
        }
        Result<void> result = write();
        std::lock_guard lock(mutex);
        if (result) {
            written = target;
            retry.cancel();
            if (reported) {
                reported = false;
                hostLog().info("Saved {} again", what);
            }
        } else {
            // Still pending: the next request, the retry or a flush writes it.
            if (!reported) {
                reported = true;
                hostLog().error("Couldn't save {} ({}); the change stays in use and is saved again in {} s, at the "
                                "next change or at quit",
                                what, result.error().message, retryDelay.count());
            }
            scheduleRetry();
        }
        last = std::move(result);
    }

    // Holds `mutex`.
    void scheduleRetry() {
        if (retryScheduled || !write) return;
        retryScheduled = true;
        retry = scheduler->after(queue, retryDelay, [weak = weak_from_this()] {
            auto state = weak.lock();
            if (!state) return;
            {
                std::lock_guard lock(state->mutex);
                state->retryScheduled = false;
            }
            state->writePending();
        });
    }

    const std::shared_ptr<Scheduler> scheduler;
    SerialQueue queue;
    const std::string what;
    std::mutex writeMutex;  // held across a write; taken before `mutex`
    Write write;            // cleared (under writeMutex) when the owner goes
    std::mutex mutex;
    std::uint64_t requested = 0;
    std::uint64_t written = 0;
    bool scheduled = false;
    bool reported = false;
    bool retryScheduled = false;
    ScheduledJob retry;
    Result<void> last;
};

SaveQueue::SaveQueue(std::string label, std::string what, Write write, std::shared_ptr<Scheduler> scheduler) {
    auto checked = requireScheduler(std::move(scheduler), label.c_str());
    state_ = std::make_shared<State>(std::move(label), std::move(what), std::move(write), std::move(checked));
}

SaveQueue::~SaveQueue() {
    (void)flush();
    std::lock_guard writing(state_->writeMutex);
    state_->write = nullptr;
    std::lock_guard lock(state_->mutex);
    state_->retry.cancel();
}

void SaveQueue::request() {
    std::lock_guard lock(state_->mutex);
    ++state_->requested;
    if (state_->scheduled) return;
    state_->scheduled = true;
    state_->queue.async([state = state_] { state->writePending(); });
}

Result<void> SaveQueue::flush() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    state_->queue.sync([state = state_, ran] {
        *ran = true;
        state->writePending();  // a change whose write failed is tried once more
    });
    // Not run: the worker threads have stopped, so the write is done here.
    if (!*ran) state_->writePending();
    std::lock_guard lock(state_->mutex);
    return state_->last;
}

}  // namespace vestrel
