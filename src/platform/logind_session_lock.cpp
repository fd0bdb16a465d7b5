// Locking the screen the way this desktop does it: logind asks the session's
// screen locker to lock (LockSession), so no locker program is started here.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include "base/log.hpp"
#include "platform/input_executor.hpp"

namespace vestrel {
namespace {

// A stuck logind must not hold the viewer's input up for long.
constexpr uint64_t kSessionLockCallTimeoutMicroseconds = 2'000'000;

// Our own session, else the session that holds the user's graphical display.
std::string currentSession() {
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) < 0 && sd_uid_get_display(::getuid(), &session) < 0) return {};
    std::string id = session ? session : "";
    std::free(session);
    return id;
}

}  // namespace

bool lockLoginSession() {
    std::string session = currentSession();
    if (session.empty()) return false;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kSessionLockCallTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "LockSession", &error, nullptr, "s",
                                    session.c_str());
    if (result < 0) {
        hostLog().info("Input: logind did not lock the session: {}",
                       error.message ? error.message : "no answer");
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

}  // namespace vestrel
