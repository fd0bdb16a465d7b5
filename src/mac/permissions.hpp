#pragma once
// Permissions, settings panes and open at login.
// Screen recording and accessibility are the owner's recorded consent together
// with what the display can do: capture needs an X display that shows the
// desktop, control one that takes synthetic input. Asking records the consent
// (the owner pressed "Allow…"); asking again opens the settings pane, which
// this desktop only logs.

#include <string>

namespace vestrel {

struct MacEnvironment;

namespace SettingsPane {
constexpr const char* battery = "com.apple.Battery-Settings.extension";
constexpr const char* loginOptions = "com.apple.preferences.users?loginOptionsPref";
constexpr const char* displays = "com.apple.preference.displays";
constexpr const char* screenCapture = "com.apple.preference.security?Privacy_ScreenCapture";
constexpr const char* accessibility = "com.apple.preference.security?Privacy_Accessibility";
}  // namespace SettingsPane

constexpr const char* kAskedForScreenRecording = "askedForScreenRecording";
constexpr const char* kAskedForAccessibility = "askedForAccessibility";

// Opens "x-apple.systempreferences:" + pane through the environment's opener.
void openSystemSettings(const MacEnvironment& environment, const std::string& pane);
// The login items settings; no counterpart here, so only logged.
void openSystemSettingsLoginItems(const MacEnvironment& environment);

void requestScreenRecording(const MacEnvironment& environment);
void requestAccessibility(const MacEnvironment& environment);

// The owner consented and the display can be captured.
bool canRecordScreen(const MacEnvironment& environment);
// The owner consented and the display takes synthetic input.
bool canControl(const MacEnvironment& environment);

// Registers or removes the autostart entry; failures are logged, not returned.
void setOpenAtLogin(const MacEnvironment& environment, bool on);
bool opensAtLogin(const MacEnvironment& environment);

}  // namespace vestrel
