#pragma once
// LoginSession: this user's login session as logind sees it: whether it is the
// one on the console (fast user switching moves it away) and whether its screen
// is locked. Absent when logind can't tell (no logind, not in a session).
// Its test double lives in tests/support.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sd_bus;

namespace vestrel {

class LoginSession {
public:
    virtual ~LoginSession() = default;
    virtual std::optional<bool> isActive() = 0;
    virtual std::optional<bool> isLocked() = 0;
};

// sd-login for the session, logind's LockedHint over the system bus. One bus
// connection is kept, used under a lock, and opened again after a failed call.
// Blocking: never on the main actor.
class LogindLoginSession final : public LoginSession {
public:
    LogindLoginSession();
    ~LogindLoginSession() override;
    LogindLoginSession(const LogindLoginSession&) = delete;
    LogindLoginSession& operator=(const LogindLoginSession&) = delete;

    std::optional<bool> isActive() override;
    std::optional<bool> isLocked() override;

private:
    std::mutex busLock_;
    ::sd_bus* bus_ = nullptr;  // the kept system bus connection
};

// The Linux backend, made afresh; its owner keeps it and passes it on.
std::shared_ptr<LoginSession> systemLoginSession();

// logind's id of our own session, else (running outside one, e.g. as a user
// service) of the session that holds the user's graphical display.
std::optional<std::string> currentLoginSessionID();

}  // namespace vestrel
