#pragma once
// ManualScreenChangeMonitor: the ScreenChangeMonitor double; the test fires the changes.

#include <mutex>

#include "platform/screen_change_monitor.hpp"

namespace vestrel {

class ManualScreenChangeMonitor final : public ScreenChangeMonitor {
public:
    void start(Handler handler) override;
    void stop() override;
    void fire();

private:
    std::mutex mutex_;
    Handler handler_;
};

}  // namespace vestrel
