/*
 * Combines what the owner has allowed with what the display can do, and sends the owner to the
 * settings panes. Requests store a marker and the consent in the user defaults; the two "can"
 * checks read the consent back, so they must see the same defaults. Open at login takes its state
 * from the login items service instead.
 */
#include "mac/permissions.hpp"

#include <nlohmann/json.hpp>

#include "mac/mac_environment.hpp"
#include "base/log.hpp"
#include "platform/display_server.hpp"
#include "platform/login_items.hpp"
#include "platform/settings_opener.hpp"
#include "platform/user_defaults.hpp"
#include "platform/owner_consent.hpp"

namespace vestrel {
namespace {

// Records the consent every time the owner asks: the request is the owner's
// own "Allow…". The marker decides between first prompt and the pane.
void request(const MacEnvironment& environment, Permission permission, const char* marker, const char* pane) {
    // Read before the marker is set; the other way round, the first request would already look
    // like a repeat and open the pane.
    bool asked = environment.defaults->boolValue(marker);
    environment.defaults->set(marker, true);
    OwnerConsent(environment.defaults).record(permission);
    if (asked) {
        openSystemSettings(environment, pane);
    } else {
        hostLog().info("The owner allowed {}", permission == Permission::screenRecording ? "screen recording"
                                                                                        : "control of this computer");
    }
}

}  // namespace

void openSystemSettings(const MacEnvironment& environment, const std::string& pane) {
    std::string link = "x-apple.systempreferences:" + pane;
    // A link with white space or control characters is not a valid URL.
    for (unsigned char c : link) {
        // Unsigned char matters: bytes of non-ASCII text are 0x80 and up and pass here, while as
        // negative signed values they would fall below 0x20. A rejected pane returns without
        // opening or logging anything.
        if (c <= 0x20 || c == 0x7F) return;
    }
    environment.settings->open(link);
}

void openSystemSettingsLoginItems(const MacEnvironment& environment) {
    environment.settings->open("x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
}

void requestScreenRecording(const MacEnvironment& environment) {
    request(environment, Permission::screenRecording, kAskedForScreenRecording, SettingsPane::screenCapture);
}

void requestAccessibility(const MacEnvironment& environment) {
    request(environment, Permission::accessibility, kAskedForAccessibility, SettingsPane::accessibility);
}

bool canRecordScreen(const MacEnvironment& environment) {
    // Consent is tested first, so the display server isn't asked until the owner has agreed.
    return OwnerConsent(environment.defaults).has(Permission::screenRecording) && environment.displays->canCapture();
}

bool canControl(const MacEnvironment& environment) {
    return OwnerConsent(environment.defaults).has(Permission::accessibility) && environment.displays->canPostInput();
}

void setOpenAtLogin(const MacEnvironment& environment, bool on) {
    auto items = environment.loginItems;
    auto result = on ? items->registerItem() : items->unregisterItem();
    if (!result) hostLog().error("Open at login failed: {}", result.error().message);
    if (!on) return;
    // Reached after a failed registration too, so an entry that waits for approval still brings up
    // the login items pane.
    if (items->status() == LoginItemStatus::requiresApproval) {
        hostLog().info("Open at login needs approval in Login Items");
        openSystemSettingsLoginItems(environment);
    }
}

// An entry that still waits for approval counts as not opening at login.
bool opensAtLogin(const MacEnvironment& environment) { return environment.loginItems->status() == LoginItemStatus::enabled; }

}  // namespace vestrel
