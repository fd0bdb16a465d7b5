#pragma once
// ManualMainActor: the MainActor double; jobs run only when the test asks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/main_actor.hpp"

namespace vestrel {

// A main actor that runs jobs only when the test asks it to.
class ManualMainActor final : public MainActor {
public:
    ManualMainActor() : owner_(std::this_thread::get_id()) {}

    void post(std::function<void()> job) override;
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // Runs every job posted so far and those they post, until none is left,
    // with the thread marked as the main actor's. Returns how many ran.
    int runPending();
    // Runs pending jobs until `done` holds or the timeout passes; returns `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace vestrel
