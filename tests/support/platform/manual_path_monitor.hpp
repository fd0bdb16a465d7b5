#pragma once
// ManualPathMonitor: the NetworkPathMonitor double.

#include <mutex>

#include "platform/network_path_monitor.hpp"

namespace vestrel {

// Test double: the test delivers paths itself, on the caller's thread.
class ManualPathMonitor final : public NetworkPathMonitor {
public:
    void start(Handler handler) override;
    void stop() override;
    void deliver(const NetworkPath& path);
    bool started() const;
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    Handler handler_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace vestrel
