#include "platform/save_queue.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/log.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

struct SaveQueue::State {
    State(std::string label, std::string what, Write write)
        : queue(std::move(label)), what(std::move(what)), write(std::move(write)) {}

    // Writes the owner's state once if a request is waiting for it.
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
        written = target;
        if (!result && !reported) {
            reported = true;
            hostLog().error("Couldn't save {} ({}); the change stays in use and is saved again at the next change",
                            what, result.error().message);
        } else if (result && reported) {
            reported = false;
            hostLog().info("Saved {} again", what);
        }
        last = std::move(result);
    }

    SerialQueue queue;
    const std::string what;
    std::mutex writeMutex;  // held across a write; taken before `mutex`
    Write write;            // cleared (under writeMutex) when the owner goes
    std::mutex mutex;
    std::uint64_t requested = 0;
    std::uint64_t written = 0;
    bool scheduled = false;
    bool reported = false;
    Result<void> last;
};

SaveQueue::SaveQueue(std::string label, std::string what, Write write)
    : state_(std::make_shared<State>(std::move(label), std::move(what), std::move(write))) {}

SaveQueue::~SaveQueue() {
    (void)flush();
    std::lock_guard writing(state_->writeMutex);
    state_->write = nullptr;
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
    state_->queue.sync([ran] { *ran = true; });
    // Not run: the worker threads have stopped, so the write is done here.
    if (!*ran) state_->writePending();
    std::lock_guard lock(state_->mutex);
    return state_->last;
}

}  // namespace vestrel
