#pragma once
// The state of the computer around a viewer's visit: whether this user's
// session has the console, whether the screen is locked, waking the display
// when a viewer starts watching, and the status snapshot sent to viewers.
// Where logind or X can't tell: on console, not locked, display awake.

#include "wire/host_payloads.hpp"

namespace vestrel {

struct MacEnvironment;

bool isOnConsole(const MacEnvironment& environment);
bool isScreenLocked(const MacEnvironment& environment);

// Wakes the display as user activity would; logs "Couldn't wake the display: N"
// when the display server refuses. Any thread; concurrent calls are serialised.
void wakeDisplayForViewer(const MacEnvironment& environment);

// The status snapshot: battery, frontmost application, lock and display sleep.
MacStatus currentMacStatus(const MacEnvironment& environment);

}  // namespace vestrel
