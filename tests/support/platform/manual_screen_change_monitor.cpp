/*
 * Holds one handler, replaced by start and cleared by stop; a change fired while none is set does
 * nothing.
 */
#include "support/platform/manual_screen_change_monitor.hpp"

namespace vestrel {

void ManualScreenChangeMonitor::start(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ManualScreenChangeMonitor::stop() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

void ManualScreenChangeMonitor::fire() {
    Handler handler;
    {
        // Copied out so the handler can call stop without deadlocking.
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler();
}

}  // namespace vestrel
