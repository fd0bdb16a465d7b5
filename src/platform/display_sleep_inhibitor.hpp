#pragma once
// DisplaySleepInhibitor: keeps the display lit while held. Besides logind's
// idle inhibitor it suspends the X server's own blanking (XScreenSaverSuspend,
// which lasts as long as the X connection that asked for it) and inhibits
// the desktop's screen saver (org.freedesktop.ScreenSaver.Inhibit on the
// session bus; desktops drop an inhibit when its caller's connection closes,
// so the hold keeps that connection too). A part whose service is missing is
// skipped with a log line; the hold is whatever parts could be taken.

#include <memory>
#include <string>

#include "platform/power_inhibitor.hpp"

namespace vestrel {

class DisplaySleepInhibitor final : public PowerInhibitor {
public:
    // displayName: the X server, $DISPLAY when empty.
    explicit DisplaySleepInhibitor(std::shared_ptr<PowerInhibitor> idle = systemPowerInhibitor(),
                                   std::string displayName = {});
    // Null only when no part at all could be taken.
    std::unique_ptr<PowerHold> take(const std::string& type, const std::string& reason) override;

private:
    const std::shared_ptr<PowerInhibitor> idle_;
    const std::string displayName_;
};

// The X part alone: null without an X display or its screen-saver extension.
std::unique_ptr<PowerHold> suspendXScreenSaver(const std::string& displayName);
// The desktop part alone: null without a session bus or a screen-saver service.
std::unique_ptr<PowerHold> inhibitDesktopScreenSaver(const std::string& reason);

}  // namespace vestrel
