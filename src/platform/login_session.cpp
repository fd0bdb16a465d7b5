/*
 * Both questions look up a session id afresh and then ask about that session: isActive through
 * sd-login, isLocked through two D-Bus calls to logind. A step that gets no answer ends in
 * nullopt, which callers must keep apart from false.
 */
#include "platform/login_session.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include "base/main_actor.hpp"

namespace vestrel {
namespace {

// A stuck logind must not hold up the status reads for long.
constexpr uint64_t kLoginSessionCallTimeoutMicroseconds = 2'000'000;

}  // namespace

std::optional<std::string> currentLoginSessionID() {
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) < 0 && sd_uid_get_display(::getuid(), &session) < 0) return std::nullopt;
    // sd-login allocates the string for its caller, so it is copied and then freed; freeing null
    // does nothing.
    std::string id = session ? session : "";
    std::free(session);
    if (id.empty()) return std::nullopt;
    return id;
}

LogindLoginSession::LogindLoginSession() = default;

LogindLoginSession::~LogindLoginSession() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

std::optional<bool> LogindLoginSession::isActive() {
    assertNotOnMainActor("A logind session query");
    auto session = currentLoginSessionID();
    if (!session) return std::nullopt;
    // Negative is an error code, zero a session in the background, positive the active one.
    int active = sd_session_is_active(session->c_str());
    if (active < 0) return std::nullopt;
    return active > 0;
}

std::optional<bool> LogindLoginSession::isLocked() {
    assertNotOnMainActor("A logind call over D-Bus");
    auto session = currentLoginSessionID();
    if (!session) return std::nullopt;
    // Covers opening, using and dropping bus_; the session lookup above needs no bus and stays
    // outside.
    std::lock_guard guard(busLock_);
    if (!bus_) {
        if (sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
            return std::nullopt;
        }
        sd_bus_set_method_call_timeout(bus_, kLoginSessionCallTimeoutMicroseconds);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::optional<bool> locked;
    // GetSession turns the id into the object path that LockedHint is read from. The path points
    // into reply, so reply must live until the property call is done.
    const char* path = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "GetSession", &error, &reply, "s", session->c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &path) >= 0 && path) {
        int value = 0;
        // Both calls report through the same error struct, so it is emptied before its second use.
        sd_bus_error_free(&error);
        if (sd_bus_get_property_trivial(bus_, "org.freedesktop.login1", path, "org.freedesktop.login1.Session",
                                        "LockedHint", &error, 'b', &value) >= 0) {
            locked = value != 0;
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (!locked) {
        // The bus may have gone (logind or D-Bus restarted): the next question opens it again.
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
    return locked;
}

std::shared_ptr<LoginSession> systemLoginSession() {
    return std::make_shared<LogindLoginSession>();
}

}  // namespace vestrel
