/*
 * Receives key presses in a focused full-screen window and records them from a thread that sleeps
 * between looks at the queue. The constructor finishes all its own Xlib work before starting
 * read(), which from then on is the only user of the connection until the destructor has joined
 * it. Callers get copies of the three lists, made under lock_.
 */
#include "support/x_late_key_reader.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>

#include "support/x_keymap_display.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel::test {

std::size_t XLateKeyReader::countEmptyKeycodes(Display* display) {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    std::size_t empty = 0;
    if (KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode)) {
        for (int k = 0; k <= maxKeycode - minKeycode; ++k) {
            // The map is one flat array with perKeycode keysyms per key: with a lowest keycode of
            // 8 and 7 keysyms each, keycode 10 starts at index 14.
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(k) * perKeycode;
            if (std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; })) ++empty;
        }
        XFree(map);
    }
    return empty;
}

XLateKeyReader::XLateKeyReader(const std::string& displayName, std::chrono::milliseconds period) : period_(period) {
    display_ = openDisplayWithKeyboardMap(displayName);
    if (!display_) return;
    emptyKeycodes_ = countEmptyKeycodes(display_);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  static_cast<unsigned>(DisplayWidth(display_, screen)),
                                  static_cast<unsigned>(DisplayHeight(display_, screen)), 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    // Blocks until the window is mapped, with no time limit, because the focus can only go to a
    // viewable window.
    XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify) XWindowEvent(display_, window_, StructureNotifyMask, &event);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    reading_ = std::thread([this] { read(); });
}

XLateKeyReader::~XLateKeyReader() {
    // The join can take about one period, since the thread looks at the flag only after its sleep
    // and the reading that follows.
    stopping_ = true;
    if (reading_.joinable()) reading_.join();
    if (display_) closeXDisplay(display_);
}

std::vector<unsigned long> XLateKeyReader::keysyms() const {
    // Entries with the same index in the three lists belong to one press, but a press read between
    // two getter calls shows up only in the later copy.
    std::lock_guard guard(lock_);
    return keysyms_;
}

std::vector<int> XLateKeyReader::keycodes() const {
    std::lock_guard guard(lock_);
    return keycodes_;
}

std::vector<std::chrono::milliseconds> XLateKeyReader::delays() const {
    std::lock_guard guard(lock_);
    return delays_;
}

void XLateKeyReader::read() {
    while (!stopping_) {
        // sleeps: the client reads its queue late on purpose; a key pressed meanwhile waits in it
        std::this_thread::sleep_for(period_);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Events are taken in queue order, so a press behind a MappingNotify is translated
            // after the refresh.
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                char text[32];
                KeySym keysym = NoSymbol;
                XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                if (IsModifierKey(keysym)) continue;  // the Shift a capital is typed with
                // X server time is the monotonic clock in milliseconds, cut to 32 bits.
                const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
                // Unsigned subtraction survives the 32-bit wrap: a press at 0xFFFFFFF0 read at
                // 0x00000010 gives 32 ms.
                const auto delay =
                    static_cast<std::uint32_t>(now.count()) - static_cast<std::uint32_t>(event.xkey.time);
                // One lock over all three additions keeps the lists equally long for the getters.
                std::lock_guard guard(lock_);
                keysyms_.push_back(keysym);
                // The signed cast turns a press stamped 1 ms ahead of this clock into -1 rather
                // than some 49 days.
                delays_.emplace_back(static_cast<std::int32_t>(delay));
                keycodes_.push_back(static_cast<int>(event.xkey.keycode));
            }
        }
    }
}

}  // namespace vestrel::test
