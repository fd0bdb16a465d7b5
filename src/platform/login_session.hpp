#pragma once
// LoginSession: this user's login session as logind sees it: whether it is the
// one on the console (fast user switching moves it away) and whether its screen
// is locked. Absent when logind can't tell (no logind, not in a session).
// Its test double lives in tests/support.

#include <memory>
#include <optional>
#include <string>

namespace vestrel {

class LoginSession {
public:
    virtual ~LoginSession() = default;
    virtual std::optional<bool> isActive() = 0;
    virtual std::optional<bool> isLocked() = 0;
};

// sd-login for the session, logind's LockedHint over the system bus.
class LogindLoginSession final : public LoginSession {
public:
    std::optional<bool> isActive() override;
    std::optional<bool> isLocked() override;
};

// The Linux backend, made afresh; its owner keeps it and passes it on.
std::shared_ptr<LoginSession> systemLoginSession();

// logind's id of our own session, else (running outside one, e.g. as a user
// service) of the session that holds the user's graphical display.
std::optional<std::string> currentLoginSessionID();

}  // namespace vestrel
