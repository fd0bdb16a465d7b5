#include "support/platform/manual_session_events.hpp"

namespace vestrel {

void ManualSessionEvents::start(SessionEventHandlers handlers) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
}

void ManualSessionEvents::stop() {
    std::lock_guard lock(mutex_);
    handlers_ = {};
}

void ManualSessionEvents::fireWoke() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handlers_.woke;
    }
    if (handler) handler();
}

void ManualSessionEvents::fireActiveChanged() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handlers_.activeChanged;
    }
    if (handler) handler();
}

}  // namespace vestrel
