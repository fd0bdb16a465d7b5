#pragma once
// Drawing the test picture with Cairo and Pango: a synthetic desktop with a
// wallpaper and moving glow, a menu bar with a clock, a welcome window that
// shows the viewer's input, a dock, click ripples and, live only, the pointer.

#include <cairo.h>

#include <string>

#include "session/demo_state.hpp"

namespace vestrel {

// Draws the whole picture (width × height pixels, at media time t seconds)
// into `context`, which the caller cleared.
void drawDemo(cairo_t* context, const DemoState& state, bool live, double width, double height, double t,
              const std::string& macName);

}  // namespace vestrel
