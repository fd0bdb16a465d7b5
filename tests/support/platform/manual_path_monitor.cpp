/*
 * Keeps one handler under a mutex and calls it on the thread that delivers a path. The started and
 * stopped flags are never reset, so after a start and a stop both answer true.
 */
#include "support/platform/manual_path_monitor.hpp"

namespace vestrel {

void ManualPathMonitor::start(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    started_ = true;
}

void ManualPathMonitor::stop() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    stopped_ = true;
}

void ManualPathMonitor::deliver(const NetworkPath& path) {
    Handler handler;
    {
        // Copied so the call below runs unlocked: the handler may call start or stop, which take
        // this mutex.
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler(path);
}

bool ManualPathMonitor::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool ManualPathMonitor::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace vestrel
