/*
 * Turns device, viewer, server and settings state into the short strings, symbol names and tones
 * that the menu shows. The functions share no state and touch no widgets: the caller passes in
 * everything, the current time included, so the same arguments give the same text. Optional facts
 * drop out of a line together with their separator.
 */
#include "ui/menu_texts.hpp"

#include <type_traits>
#include <variant>

#include "ui/agent_rows.hpp"
#include "ui/relative_dates.hpp"

namespace vestrel {

std::string platformSymbol(DevicePlatform platform) {
    switch (platform) {
        case DevicePlatform::mac:
            return "macbook";
        case DevicePlatform::iPad:
            return "ipad";
        case DevicePlatform::vision:
            return "vision.pro";
        // Phones share the return after the switch, which also catches a value outside the
        // enumerators, so the result is never empty.
        case DevicePlatform::iPhone:
        case DevicePlatform::duo:
            break;
    }
    return "iphone";
}

bool isLaptop(MacKind kind) {
    return kind == MacKind::macBookPro || kind == MacKind::macBookAir || kind == MacKind::macBook;
}

// The relay wins when both connection flags are set: ("Studio", true, true, true) gives "Studio ·
// Test picture · Through the relay", with no device-to-device part.
std::string viewerDetailLine(const std::string& display, bool isTestPicture, bool isRelayed, bool isPeerToPeer) {
    std::string line = display;
    if (isTestPicture) line += std::string(kLineSeparator) + "Test picture";
    if (isRelayed) {
        line += std::string(kLineSeparator) + "Through the relay";
    } else if (isPeerToPeer) {
        line += std::string(kLineSeparator) + kPeerToPeerLabel;
    }
    return line;
}

// A ready listener is not enough: if another user has the console, the dot stays orange.
Tone statusDotTone(const ServerState& serverState, bool isOnConsole) {
    return std::holds_alternative<ServerReady>(serverState) && isOnConsole ? Tone::green : Tone::orange;
}

std::string footerText(const std::string& version, const ServerState& serverState) {
    std::string text = "Vestrel Host " + version;
    // The port exists just in the ready alternative; in other states get_if returns null and the
    // text ends after the version.
    if (const auto* ready = std::get_if<ServerReady>(&serverState)) {
        text += std::string(kLineSeparator) + "port " + std::to_string(ready->port);
    }
    return text;
}

std::string pairedDeviceCaption(std::chrono::system_clock::time_point pairedAt,
                                std::optional<std::chrono::system_clock::time_point> lastUsed,
                                std::chrono::system_clock::time_point now) {
    // A use date takes precedence over the pairing date, and it alone is worded relative to `now`.
    if (lastUsed) return "Last used " + relativeDateText(*lastUsed, now);
    return "Paired " + abbreviatedDateText(pairedAt);
}

PermissionRowText screenRecordingRowText() {
    // Filled by position as symbol, title, detail. All three are strings, so a swapped pair would
    // still compile.
    return {"rectangle.dashed.badge.record", "Screen Recording", "So your iPhone can see this Mac."};
}

PermissionRowText accessibilityRowText() {
    return {"cursorarrow.click.2", "Accessibility", "So your iPhone can click and type."};
}

namespace SettingsText {

SettingText trustAccountDevices() {
    return {"Trust my account's devices", "Your iPhone and iPad connect without a code."};
}

SettingText keepAwakeWhileConnected() {
    return {"Keep awake while connected", "The display won't sleep while you're watching."};
}

SettingText alwaysShowTestPicture() {
    return {"Show a test picture", "Send a live demo screen instead of the desktop."};
}

SettingText openAtLogin(bool needsApproval) {
    return {"Open at login", needsApproval ? "Needs your OK in your desktop's autostart settings." : ""};
}

SettingText desktopKeepAwake() {
    return {"Keep this Mac awake for Vestrel", "So it stays reachable from anywhere. The display can still sleep."};
}

}  // namespace SettingsText

}  // namespace vestrel
