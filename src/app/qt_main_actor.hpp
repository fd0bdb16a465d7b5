#pragma once
// The application's main actor: Qt's main event loop. Jobs posted from any
// thread run there in posting order; delayed and repeating jobs use Qt timers.

#include <functional>
#include <memory>

#include "base/main_actor.hpp"
#include "base/scheduler.hpp"

class QObject;

namespace vestrel {

class QtMainActor final : public MainActor {
public:
    // Create it on the thread that runs the Qt event loop, after the QApplication.
    QtMainActor();
    ~QtMainActor() override;
    QtMainActor(const QtMainActor&) = delete;
    QtMainActor& operator=(const QtMainActor&) = delete;

    void post(std::function<void()> job) override;
    bool isCurrent() const override;

    // Runs the job on the main actor once, after the delay. Call these and
    // cancel their handles on the main actor; a cancelled job never runs.
    ScheduledJob after(Duration delay, std::function<void()> job);
    // Runs the job every interval (the first time after one interval).
    ScheduledJob every(Duration interval, std::function<void()> job);

private:
    ScheduledJob startTimer(Duration interval, bool repeating, std::function<void()> job);
    std::unique_ptr<QObject> context_;
};

}  // namespace vestrel
