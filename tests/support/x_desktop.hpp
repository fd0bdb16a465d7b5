#pragma once
// XDesktop: what a person at an X display sees and does, for tests that drive
// a whole program from outside: the windows on the screen (with their titles,
// places and owning processes), the colour of a pixel, and pointer clicks
// and keys through XTest. Xlib only, so it works on any display a test owns.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

struct _XDisplay;

namespace vestrel::test {

struct XWindowInfo {
    unsigned long id = 0;
    unsigned long topLevel = 0;  // the root's child this window is in (itself for a top-level)
    int x = 0, y = 0, width = 0, height = 0;  // in root coordinates
    std::string title;
    pid_t pid = 0;  // _NET_WM_PID, 0 when the window names none
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

class XDesktop {
public:
    explicit XDesktop(const std::string& displayName);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool ok() const { return display_ != nullptr; }

    // Every viewable window at any depth, parents before their children.
    std::vector<XWindowInfo> viewableWindows();
    // The pixel at (x, y) of the screen as 0xRRGGBB; none when it can't be read.
    std::optional<std::uint32_t> pixel(int x, int y);
    // The screen's pixels in a rectangle, row by row, as 0xRRGGBB; empty when
    // it can't be read.
    std::vector<std::uint32_t> pixels(int x, int y, int width, int height);
    // Moves the pointer to (x, y) and clicks the left button.
    void click(int x, int y);
    // Clicks the middle of window `id` where it is at that moment (its part on
    // the screen): the X server runs no other client's request from reading
    // the window's place until the button is up, so a tray or window manager
    // moving it meanwhile can't make the click land beside it. False, and no
    // click, when the window isn't viewable or another window covers the
    // point.
    bool clickWindow(unsigned long id);
    // Presses and releases the key of an X keysym (XK_Escape, XK_a...) through
    // XTest, to whichever window has the keyboard.
    void pressKey(unsigned long keysym);
    // Types lower-case letters and digits, one key each.
    void type(const std::string& text);
    // Whether a system tray has claimed the screen (_NET_SYSTEM_TRAY_S0).
    bool hasSystemTray();
    // Moves a window within its parent by (dx, dy), as the program it is
    // embedded in (a tray) or a window manager would.
    void moveWindowBy(unsigned long window, int dx, int dy);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace vestrel::test
