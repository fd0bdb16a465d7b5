#pragma once
// The application's main actor: Qt's main event loop. Jobs posted from any
// thread run there in posting order. Delayed and repeating work on the main
// actor goes through MainActorTimers (model/main_actor_timer.hpp), timed by
// the application's one scheduler, never through Qt timers of its own.

#include <functional>
#include <memory>

#include "base/main_actor.hpp"

class QObject;

namespace vestrel {

class QtMainActor final : public MainActor {
public:
    // Create it on the thread that runs the Qt event loop, after the QApplication;
    // it marks that thread as the main actor's until it goes.
    QtMainActor();
    ~QtMainActor() override;
    QtMainActor(const QtMainActor&) = delete;
    QtMainActor& operator=(const QtMainActor&) = delete;

    void post(std::function<void()> job) override;
    bool isCurrent() const override;

private:
    std::unique_ptr<QObject> context_;
    MainActorThreadMark mark_;
};

}  // namespace vestrel
