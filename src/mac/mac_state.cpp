/*
 * Answers questions about the login session and the display from the environment's services,
 * asking them again on each call and keeping no result. The session's answers are optional, and a
 * missing one is replaced here by a fixed default.
 */
#include "mac/mac_state.hpp"

#include <mutex>

#include "mac/mac_environment.hpp"
#include "mac/power_supply.hpp"
#include "base/log.hpp"
#include "platform/display_server.hpp"
#include "platform/login_session.hpp"
#include "platform/root_folder.hpp"

namespace vestrel {

bool isOnConsole(const MacEnvironment& environment) { return environment.session->isActive().value_or(true); }

bool isScreenLocked(const MacEnvironment& environment) { return environment.session->isLocked().value_or(false); }

void wakeDisplayForViewer(const MacEnvironment& environment) {
    // Static, so one lock covers callers with different environments too.
    static std::mutex displayWakeLock;
    auto displays = environment.displays;
    std::lock_guard lock(displayWakeLock);
    if (int result = displays->wakeDisplay(); result != 0) {
        hostLog().error("Couldn't wake the display: {}", result);
    }
}

MacStatus currentMacStatus(const MacEnvironment& environment) {
    MacStatus status;
    // Without a battery reading these two fields keep the defaults of MacStatus, as the
    // application fields do when nothing is in front.
    if (auto battery = batteryStatus(*environment.root)) {
        status.batteryLevel = battery->level;
        status.isCharging = battery->isCharging;
    }
    if (auto front = environment.displays->frontApplication()) {
        status.frontApp = front->name;
        status.frontAppBundleID = front->identifier;
    }
    status.isLocked = environment.session->isLocked().value_or(false);
    status.isDisplayAsleep = environment.displays->isMainDisplayAsleep();
    return status;
}

}  // namespace vestrel
