#pragma once
// The menu window's small decisions as plain functions: device symbols, a
// viewer's detail line, the header's status dot, the footer, the paired
// device caption, the permission rows, the settings toggles and the laptop
// keep-awake choices.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "model/model_states.hpp"
#include "ui/view_tone.hpp"
#include "wire/peer_info.hpp"

namespace vestrel {

// macbook, iphone (iPhone and duo), ipad, vision.pro.
std::string platformSymbol(DevicePlatform platform);

// Laptops are the three MacBook kinds; every other kind, unknown included,
// is a desktop.
bool isLaptop(MacKind kind);

// The display, "Test picture" while on the test picture, and "Through the
// relay" or the device-to-device label, joined with " · ". The display is
// always taken, even when empty.
std::string viewerDetailLine(const std::string& display, bool isTestPicture, bool isRelayed, bool isPeerToPeer);
inline constexpr const char* kPeerToPeerLabel = "Device to device";

// Green only while the listener is ready and this user has the console.
Tone statusDotTone(const ServerState& serverState, bool isOnConsole);

// "Vestrel Host <version>", with " · port <n>" while the listener is ready.
std::string footerText(const std::string& version, const ServerState& serverState);

// "Paired <date>" until the key is used, then "Last used <relative date>".
std::string pairedDeviceCaption(std::chrono::system_clock::time_point pairedAt,
                                std::optional<std::chrono::system_clock::time_point> lastUsed,
                                std::chrono::system_clock::time_point now);

// The two permission rows, in the order the menu shows them.
struct PermissionRowText {
    std::string symbol;
    std::string title;
    std::string detail;
};
PermissionRowText screenRecordingRowText();
PermissionRowText accessibilityRowText();

// The settings toggles' titles and details, in their order.
struct SettingText {
    std::string title;
    std::string detail;
};
namespace SettingsText {
SettingText trustAccountDevices();
SettingText keepAwakeWhileConnected();
SettingText alwaysShowTestPicture();
SettingText openAtLogin(bool needsApproval);  // detail only while approval is needed
SettingText desktopKeepAwake();
inline constexpr const char* laptopKeepAwakeTitle = "Keep awake for Vestrel";
inline constexpr const char* laptopKeepAwakeDetail =
    "So it stays reachable while it's open. The display can still sleep.";
}  // namespace SettingsText

}  // namespace vestrel
