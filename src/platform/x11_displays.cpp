/*
 * Opens and closes X connections one at a time under a single process-wide lock, and queries every
 * needed extension before a new connection is handed out.
 */
#include "platform/x11_displays.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace vestrel {
namespace {

// Made at first use, so a connection opened while globals are still being set up finds it ready.
std::mutex& extensionListLock() {
    static std::mutex lock;
    return lock;
}

// Each query sets the extension up on the connection, found or not.
void setUpExtensions(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    XTestQueryExtension(display, &event, &error, &major, &minor);
    XFixesQueryExtension(display, &event, &error);
    XShmQueryExtension(display);
    XRRQueryExtension(display, &event, &error);
    DPMSQueryExtension(display, &event, &error);
    XScreenSaverQueryExtension(display, &event, &error);
}

}  // namespace

Display* openXDisplay(const std::string& name) {
    std::lock_guard guard(extensionListLock());
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    // Still under the lock, as these queries are what changes the shared list.
    if (display) setUpExtensions(display);
    return display;
}

void closeXDisplay(Display* display) {
    if (!display) return;
    std::lock_guard guard(extensionListLock());
    XCloseDisplay(display);
}

}  // namespace vestrel
