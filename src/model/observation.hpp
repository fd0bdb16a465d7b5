#pragma once
// Change signals without Qt: one signal per key (the host model's observed
// properties), each with any number of subscribers. A subscription lasts as
// long as its token; views keep the token beside the widgets it updates.
//
// Main actor: notify runs the callbacks synchronously, on the caller's thread,
// in subscription order. Subscribing or cancelling from inside a callback is
// allowed; a callback added meanwhile first runs at the next notify.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vestrel {

// Ends its subscription when cancelled or destroyed; movable, not copyable.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ObservationToken(ObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    ObservationToken& operator=(ObservationToken&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken() { cancel(); }

    void cancel() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

template <class Key>
class ChangeSignals {
public:
    using Callback = std::function<void()>;

    ChangeSignals() : state_(std::make_shared<State>()) {}

    ObservationToken subscribe(Key key, Callback callback) {
        std::uint64_t id;
        {
            std::lock_guard guard(state_->lock);
            id = ++state_->lastID;
            state_->subscribers[key].emplace_back(id, std::move(callback));
        }
        return ObservationToken([weak = std::weak_ptr<State>(state_), key, id] {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard guard(state->lock);
            auto found = state->subscribers.find(key);
            if (found == state->subscribers.end()) return;
            std::erase_if(found->second, [id](const auto& entry) { return entry.first == id; });
        });
    }

    void notify(Key key) const {
        std::vector<std::pair<std::uint64_t, Callback>> callbacks;
        {
            std::lock_guard guard(state_->lock);
            auto found = state_->subscribers.find(key);
            if (found == state_->subscribers.end()) return;
            callbacks = found->second;
        }
        for (auto& [id, callback] : callbacks) {
            if (stillSubscribed(key, id)) callback();
        }
    }

    std::size_t subscriberCount(Key key) const {
        std::lock_guard guard(state_->lock);
        auto found = state_->subscribers.find(key);
        return found == state_->subscribers.end() ? 0 : found->second.size();
    }

private:
    struct State {
        std::mutex lock;
        std::uint64_t lastID = 0;
        std::map<Key, std::vector<std::pair<std::uint64_t, Callback>>> subscribers;
    };

    // A callback cancelled by an earlier one in the same notify is skipped.
    bool stillSubscribed(Key key, std::uint64_t id) const {
        std::lock_guard guard(state_->lock);
        auto found = state_->subscribers.find(key);
        if (found == state_->subscribers.end()) return false;
        for (const auto& entry : found->second) {
            if (entry.first == id) return true;
        }
        return false;
    }

    std::shared_ptr<State> state_;
};

}  // namespace vestrel
