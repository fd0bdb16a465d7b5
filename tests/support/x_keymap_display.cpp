#include "support/x_keymap_display.hpp"

#include <X11/XKBlib.h>

#include "platform/x11_displays.hpp"

namespace vestrel::test {

Display* openDisplayWithKeyboardMap(const std::string& displayName) {
    Display* display = openXDisplay(displayName);
    if (!display) return nullptr;
    // Xlib alone would fetch the map at the first key it translates and ask
    // for changes only after that fetch, in a request that waits in its
    // buffer until the event queue is empty: a key bound meanwhile would
    // never be announced, and the client would read it as NoSymbol for good.
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    XkbKeycodeToKeysym(display, static_cast<KeyCode>(minKeycode), 0, 0);
    XSync(display, False);
    return display;
}

}  // namespace vestrel::test
