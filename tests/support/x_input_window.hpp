#pragma once
// XInputWindow: a test client on an X display: a window over the whole screen
// that has the keyboard focus and reads back the input that reaches it
// (keys, buttons, motion). It holds the keyboard map from its start and
// follows its changes as a real client does. Also answers what the server
// holds down (XQueryKeymap, pointer mask).

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::test {

class XInputWindow {
public:
    explicit XInputWindow(const std::string& displayName);
    ~XInputWindow();
    XInputWindow(const XInputWindow&) = delete;
    XInputWindow& operator=(const XInputWindow&) = delete;

    bool ok() const { return display_ != nullptr && window_ != 0; }
    Display* display() const { return display_; }
    Window window() const { return window_; }

    // The next event of one of the types, waiting for it at most `timeout`;
    // events of other types are dropped.
    std::optional<XEvent> next(std::vector<int> types,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Asks the server for its time now: a PropertyNotify on the window
    // carries it (for comparing with the times of input events).
    void askServerTime();
    // The keysym a key event means, with the event's modifiers, as the client sees it now.
    unsigned long keysymOf(XKeyEvent& event);
    // Keycodes the server holds down, and the pointer's buttons mask and position.
    std::vector<int> keysDown();
    unsigned int buttonMask();
    std::pair<int, int> pointer();

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace vestrel::test
