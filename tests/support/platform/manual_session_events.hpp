#pragma once
// ManualSessionEvents: the SessionEvents double; the test fires the events.

#include <mutex>

#include "platform/session_events.hpp"

namespace vestrel {

class ManualSessionEvents final : public SessionEvents {
public:
    void start(SessionEventHandlers handlers) override;
    void stop() override;
    void fireWoke();
    void fireActiveChanged();

private:
    // Calls one of the handlers, outside the lock (it may call back in).
    void fire(std::function<void()> SessionEventHandlers::*event);

    std::mutex mutex_;
    SessionEventHandlers handlers_;
};

}  // namespace vestrel
