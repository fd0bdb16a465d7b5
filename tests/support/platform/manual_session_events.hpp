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
    std::mutex mutex_;
    SessionEventHandlers handlers_;
};

}  // namespace vestrel
