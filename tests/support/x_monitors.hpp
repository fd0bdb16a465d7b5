#pragma once
// RandR monitors on a test's X server: two monitors side by side on one
// screen, as a computer with two displays shows them.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vestrel::test {

// Sets a monitor named `name` over x .. x + width of the 800-pixel-high
// screen, on `output` when one is given.
void addMonitor(Display* display, const char* name, int x, int width, bool primary, const RROutput* output);

}  // namespace vestrel::test
