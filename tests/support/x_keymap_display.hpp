#pragma once
// Opens an X display as a toolkit does: the keyboard map is fetched, and its
// changes asked for, before the client shows a window or takes the focus.

#include <X11/Xlib.h>

#include <string>

namespace vestrel::test {

// Null when the display can't be opened.
Display* openDisplayWithKeyboardMap(const std::string& displayName);

}  // namespace vestrel::test
