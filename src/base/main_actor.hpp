#pragma once
// The main actor: where HostModel and the user interface live. In the
// application it posts to Qt's event loop; in tests to a loop the test drives.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vestrel {

class MainActor {
public:
    virtual ~MainActor() = default;
    // Runs the job later on the main actor; safe from any thread.
    virtual void post(std::function<void()> job) = 0;
    // True while the caller runs on the main actor.
    virtual bool isCurrent() const = 0;
};

// A main actor that runs jobs only when the test asks it to.
class ManualMainActor final : public MainActor {
public:
    ManualMainActor() : owner_(std::this_thread::get_id()) {}

    void post(std::function<void()> job) override;
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // Runs every job posted so far and those they post, until none is left.
    // Returns how many ran.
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
