#pragma once
// ScreenChangeMonitor: tells when the set of screens or their layout changed.
// The X backend watches XRandR's notify events on an X connection of its own,
// on a thread of its own; its test double is in tests/support.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vestrel {

class ScreenChangeMonitor {
public:
    using Handler = std::function<void()>;
    virtual ~ScreenChangeMonitor() = default;
    // The handler runs on the monitor's own thread, once per burst of events.
    // Call once.
    virtual void start(Handler handler) = 0;
    // Waits for the watching thread to end; no handler runs afterwards.
    virtual void stop() = 0;
};

// Without an X display (or without RandR) it logs once and reports nothing.
class XRandrScreenChangeMonitor final : public ScreenChangeMonitor {
public:
    // The X server named by displayName, or by $DISPLAY when it is empty.
    explicit XRandrScreenChangeMonitor(std::string displayName = {});
    ~XRandrScreenChangeMonitor() override;
    void start(Handler handler) override;
    void stop() override;

private:
    // stopEvent: readable once stop() wants the thread to end.
    void watch(Handler handler, int stopEvent);

    const std::string displayName_;
    std::mutex mutex_;
    int stopEvent_ = -1;
    std::thread watcher_;
};

}  // namespace vestrel
