/*
 * Keeps the screen lit by taking up to three independent holds and bundling them: one from the
 * wrapped inhibitor, a suspension of the X server's screen saver, and an inhibit on the desktop's
 * D-Bus screen saver. The X and D-Bus holds own the connection their request went over and undo
 * the request in their destructors, so destroying the one object take() returned ends everything.
 * A part that can't be had comes back as null and is left out.
 */
#include "platform/display_sleep_inhibitor.hpp"

#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>

#include "base/log.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {
namespace {

// A stuck desktop service must not hold up the host model's thread.
constexpr uint64_t kScreenSaverCallTimeoutMicroseconds = 2'000'000;
constexpr const char* kApplicationName = "Vestrel Host";
constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

class XScreenSaverHold final : public PowerHold {
public:
    explicit XScreenSaverHold(Display* display) : display_(display) {}
    ~XScreenSaverHold() override {
        ::XScreenSaverSuspend(display_, False);
        closeXDisplay(display_);  // closing alone would resume it too
    }

private:
    Display* display_;
};

class ScreenSaverInhibitHold final : public PowerHold {
public:
    ScreenSaverInhibitHold(sd_bus* bus, std::uint32_t cookie) : bus_(bus), cookie_(cookie) {}
    // The call waits for a reply, so destroying the hold can block for up to the two seconds set
    // on the bus when it was opened. A failure is dropped, and the connection is closed either
    // way.
    ~ScreenSaverInhibitHold() override {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(bus_, kScreenSaverService, kScreenSaverPath, kScreenSaverService, "UnInhibit", &error,
                           nullptr, "u", cookie_);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus_);
    }

private:
    sd_bus* bus_;
    std::uint32_t cookie_;
};

class CombinedHold final : public PowerHold {
public:
    explicit CombinedHold(std::vector<std::unique_ptr<PowerHold>> parts) : parts_(std::move(parts)) {}
    // A vector's own destructor promises no order, so the parts are popped from the back one by
    // one.
    ~CombinedHold() override {
        // Released in reverse order of taking.
        while (!parts_.empty()) parts_.pop_back();
    }

private:
    std::vector<std::unique_ptr<PowerHold>> parts_;
};

}  // namespace

// Xlib buffers requests, and nothing more is sent here until the hold goes, so the suspension is
// flushed at once. On success the returned hold owns the display; on the failure path it is closed
// here.
std::unique_ptr<PowerHold> suspendXScreenSaver(const std::string& displayName) {
    Display* display = openXDisplay(displayName);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!::XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        hostLog().info("The X display has no screen-saver extension; its blanking is left alone");
        closeXDisplay(display);
        return nullptr;
    }
    ::XScreenSaverSuspend(display, True);
    ::XFlush(display);
    return std::make_unique<XScreenSaverHold>(display);
}

std::unique_ptr<PowerHold> inhibitDesktopScreenSaver(const std::string& reason) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    // Applies to every call on this connection, so it also bounds the UnInhibit sent when the hold
    // is destroyed.
    sd_bus_set_method_call_timeout(bus, kScreenSaverCallTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::unique_ptr<PowerHold> hold;
    if (sd_bus_call_method(bus, kScreenSaverService, kScreenSaverPath, kScreenSaverService, "Inhibit", &error, &reply,
                           "ss", kApplicationName, reason.c_str()) >= 0) {
        std::uint32_t cookie = 0;
        // From here the hold owns the bus. If the reply carries no cookie, hold stays null and the
        // bus is closed below.
        if (sd_bus_message_read(reply, "u", &cookie) >= 0) hold = std::make_unique<ScreenSaverInhibitHold>(bus, cookie);
    } else if (!sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) &&
               !sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        // A desktop without this service gives one of the two errors tested above and is passed
        // over silently; other failures, a timeout among them, are logged.
        hostLog().warn("The desktop's screen saver refused to stay off: {}", error.message ? error.message : "no reason");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (!hold) sd_bus_flush_close_unref(bus);
    return hold;
}

DisplaySleepInhibitor::DisplaySleepInhibitor(std::shared_ptr<PowerInhibitor> idle, std::string displayName)
    : idle_(std::move(idle)), displayName_(std::move(displayName)) {}

std::unique_ptr<PowerHold> DisplaySleepInhibitor::take(const std::string& type, const std::string& reason) {
    std::vector<std::unique_ptr<PowerHold>> parts;
    if (auto idle = idle_->take(type, reason)) parts.push_back(std::move(idle));
    if (auto x = suspendXScreenSaver(displayName_)) parts.push_back(std::move(x));
    if (auto desktop = inhibitDesktopScreenSaver(reason)) parts.push_back(std::move(desktop));
    if (parts.empty()) return nullptr;
    return std::make_unique<CombinedHold>(std::move(parts));
}

}  // namespace vestrel
