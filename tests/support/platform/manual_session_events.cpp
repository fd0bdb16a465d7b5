/*
 * Stores a set of handlers and fires one of them on the caller's thread; an event whose handler is
 * empty, as after stop, is dropped.
 */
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

void ManualSessionEvents::fireWoke() { fire(&SessionEventHandlers::woke); }

void ManualSessionEvents::fireActiveChanged() { fire(&SessionEventHandlers::activeChanged); }

// The member pointer picks the handler to copy, so both events share one locked lookup: fireWoke
// reads handlers_.woke here.
void ManualSessionEvents::fire(std::function<void()> SessionEventHandlers::*event) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handlers_.*event;
    }
    if (handler) handler();
}

}  // namespace vestrel
