/*
 * Defines a RandR monitor on the root window from a position and a width, with or without an
 * output behind it.
 */
#include "support/x_monitors.hpp"

namespace vestrel::test {

void addMonitor(Display* display, const char* name, int x, int width, bool primary, const RROutput* output) {
    XRRMonitorInfo* info = XRRAllocateMonitor(display, output ? 1 : 0);
    info->name = XInternAtom(display, name, False);
    info->primary = primary;
    info->x = x;
    info->y = 0;
    info->width = width;
    info->height = 800;
    // Four pixels per millimetre, as with the height: 1280 pixels give 320 mm, 800 give 200.
    info->mwidth = width / 4;
    info->mheight = 200;
    if (output) info->outputs[0] = *output;
    XRRSetMonitor(display, DefaultRootWindow(display), info);
    XRRFreeMonitors(info);
}

}  // namespace vestrel::test
