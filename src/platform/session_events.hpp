#pragma once
// SessionEvents: the computer waking from sleep and this user's login session
// gaining or losing the console (fast user switching). The Linux backend
// listens on the system bus to logind's PrepareForSleep(false) and to the
// Active property of this session, on a thread of its own;
// its test double lives in tests/support.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vestrel {

struct SessionEventHandlers {
    std::function<void()> woke;
    // The session's Active property changed (read it again to learn how).
    std::function<void()> activeChanged;
};

class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // Handlers run on the backend's own thread. Call once.
    virtual void start(SessionEventHandlers handlers) = 0;
    // Waits for the listening thread to end; no handler runs afterwards.
    virtual void stop() = 0;
};

// Without a system bus or logind it logs once and reports nothing.
class LogindSessionEvents final : public SessionEvents {
public:
    LogindSessionEvents();
    ~LogindSessionEvents() override;
    void start(SessionEventHandlers handlers) override;
    void stop() override;

private:
    // stopEvent: readable once stop() wants the thread to end.
    void listen(SessionEventHandlers handlers, int stopEvent);

    std::mutex mutex_;
    int stopEvent_ = -1;
    std::thread listener_;
};

}  // namespace vestrel
