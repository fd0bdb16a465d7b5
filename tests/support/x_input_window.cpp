/*
 * Covers the screen with a focused window and hands its input events to the test one by one. The
 * constructor maps the window and waits for that through next(), the one place that reads the
 * event queue; the other methods translate an event or query the server directly. They need an
 * open display, so ok() is to be checked first.
 */
#include "support/x_input_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>

#include "support/x_keymap_display.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel::test {

XInputWindow::XInputWindow(const std::string& displayName) {
    display_ = openDisplayWithKeyboardMap(displayName);
    if (!display_) return;
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  static_cast<unsigned>(DisplayWidth(display_, screen)),
                                  static_cast<unsigned>(DisplayHeight(display_, screen)), 0, 0, 0);
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask | PropertyChangeMask);
    XMapWindow(display_, window_);
    // Focusing a window that isn't viewable is a BadMatch error, so the map must be confirmed
    // first; on timeout the zeroed window_ makes ok() false.
    if (!next({MapNotify})) {
        window_ = 0;
        return;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void XInputWindow::askServerTime() {
    const Atom property = XInternAtom(display_, "VESTREL_TEST_TIME", False);
    const unsigned char value = 't';
    // Replacing a property raises PropertyNotify even when the value is the same, so repeated
    // calls work.
    XChangeProperty(display_, window_, property, XA_STRING, 8, PropModeReplace, &value, 1);
    XFlush(display_);
}

XInputWindow::~XInputWindow() {
    if (display_) closeXDisplay(display_);
}

std::optional<XEvent> XInputWindow::next(std::vector<int> types, std::chrono::milliseconds timeout) {
    // Fixed once, so that dropped events don't prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Xlib may already have read events into its own queue, where poll can't see them, so the
        // queue is emptied before waiting on the socket.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Done even when the caller didn't ask for this type; otherwise keysymOf would go on
            // using the old map.
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (std::find(types.begin(), types.end(), event.type) != types.end()) return event;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left.count()));
    }
}

unsigned long XInputWindow::keysymOf(XKeyEvent& event) {
    char text[32];
    KeySym keysym = NoSymbol;
    XLookupString(&event, text, sizeof text, &keysym, nullptr);
    return keysym;
}

std::vector<int> XInputWindow::keysDown() {
    char keys[32];
    XQueryKeymap(display_, keys);
    std::vector<int> down;
    for (int i = 0; i < 256; ++i) {
        // One bit per keycode: keycode 38 is bit 6 of byte 4.
        if (keys[i / 8] & (1 << (i % 8))) down.push_back(i);
    }
    return down;
}

unsigned int XInputWindow::buttonMask() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // The server's mask also carries modifiers such as Shift, which are cut off here.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::pair<int, int> XInputWindow::pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

}  // namespace vestrel::test
