#pragma once

#include <string>

using Display = struct _XDisplay;

namespace vestrel {

// Every X connection of this program opens and closes through these two.
// libXext keeps one list, shared by all connections of the process, of the
// X extensions each connection has set up; it makes the list without a lock
// at the first extension any connection sets up and frees it when the last
// such connection closes. Two threads doing that at once lose a connection's
// entry, or write into the freed list and crash. These hold one lock while a
// connection opens and sets up every extension the program uses (XTest,
// XFixes, MIT-SHM, RandR, DPMS, MIT-SCREEN-SAVER), and while it closes, so
// later extension calls on it only ever find their entry.
// An empty name is $DISPLAY. nullptr when no display can be opened.
Display* openXDisplay(const std::string& name);
void closeXDisplay(Display* display);

}  // namespace vestrel
