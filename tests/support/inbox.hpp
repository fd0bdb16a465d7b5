#pragma once
// A thread-safe mailbox for values that callbacks report from other queues.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vestrel::test {

template <class T>
class Inbox {
public:
    void push(T value) {
        std::lock_guard guard(lock_);
        items_.push_back(std::move(value));
        changed_.notify_all();
    }
    std::optional<T> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        if (!changed_.wait_for(guard, timeout, [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    std::size_t size() const {
        std::lock_guard guard(lock_);
        return items_.size();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<T> items_;
};

}  // namespace vestrel::test
