#pragma once
// A thread-safe mailbox for values that callbacks report from other queues.
// Tests either take values one at a time (wait) or watch everything that
// arrived so far until it holds what they expect (waitUntil, values).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vestrel::test {

template <class T>
class Inbox {
public:
    void push(T value) {
        std::lock_guard guard(lock_);
        items_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Takes the oldest value, waiting for one up to the timeout.
    std::optional<T> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, timeout, [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    // Waits until `done` holds over the values not taken, oldest first; false
    // on timeout. `done` runs under the inbox's lock: it must not call the inbox.
    bool waitUntil(const std::function<bool(const std::deque<T>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return done(items_); });
    }
    // The values not taken, oldest first; none is taken.
    std::vector<T> values() const {
        std::lock_guard guard(lock_);
        return {items_.begin(), items_.end()};
    }
    std::size_t size() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<T> items_;
};

}  // namespace vestrel::test
