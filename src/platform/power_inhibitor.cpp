#include "platform/power_inhibitor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "base/log.hpp"

namespace vestrel {
namespace {

// A stuck logind must not hold up the caller (the host model's thread).
constexpr uint64_t kInhibitorCallTimeoutMicroseconds = 2'000'000;

// logind's "idle" lock holds off the automatic idle action (blanking, suspend)
// but, like the other system's idle-sleep assertions, not an explicit suspend.
constexpr const char* kInhibitWhat = "idle";
constexpr const char* kInhibitWho = "Vestrel Host";

class FdHold final : public PowerHold {
public:
    explicit FdHold(int fd) : fd_(fd) {}
    ~FdHold() override { ::close(fd_); }

private:
    int fd_;
};

class NoOpHold final : public PowerHold {};

bool meansNoLogind(const sd_bus_error& error, int result) {
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
        sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        return true;
    }
    // No system bus socket at all.
    return result == -ENOENT || result == -ECONNREFUSED;
}

}  // namespace

std::unique_ptr<PowerHold> LogindPowerInhibitor::take(const std::string& type, const std::string& reason) {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result >= 0) sd_bus_set_method_call_timeout(bus, kInhibitorCallTimeoutMicroseconds);
    if (result < 0) {
        hostLog().info("No system bus ({}); keep-awake \"{}\" ({}) is held without effect", -result, reason, type);
        return std::make_unique<NoOpHold>();
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                kInhibitWhat, kInhibitWho, reason.c_str(), "block");
    std::unique_ptr<PowerHold> hold;
    if (result < 0 && meansNoLogind(error, result)) {
        hostLog().info("logind is not running; keep-awake \"{}\" ({}) is held without effect", reason, type);
        hold = std::make_unique<NoOpHold>();
    } else if (result < 0) {
        hostLog().error("Couldn't take the keep-awake inhibitor \"{}\": {}", reason,
                        error.message ? error.message : "unknown error");
    } else {
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            // The message owns its descriptor; keep our own copy past its lifetime.
            int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (own >= 0) hold = std::make_unique<FdHold>(own);
        }
        if (!hold) hostLog().error("logind answered the keep-awake inhibitor \"{}\" without a descriptor", reason);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return hold;
}

std::shared_ptr<PowerInhibitor> systemPowerInhibitor() {
    return std::make_shared<LogindPowerInhibitor>();
}

}  // namespace vestrel
