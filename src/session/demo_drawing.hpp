#pragma once
// Drawing the test picture with Cairo and Pango: a synthetic desktop with a
// wallpaper and moving glow, a menu bar with a clock, a welcome window that
// shows the viewer's input, a dock, click ripples and, live only, the pointer.
//
// The picture is split into what never moves for a given size ("still"
// parts, which DemoPainter draws once into layers) and what changes from
// frame to frame. Each function draws in picture coordinates (W × H pixels,
// unit u = H / 900) onto whatever is already there.

#include <cairo.h>

#include <string>

#include "session/demo_state.hpp"

namespace vestrel::demo {

// The opaque diagonal gradient behind everything.
void drawBackdrop(cairo_t* context, double W, double H);
// The translucent glow centred on (cx, cy).
void drawGlow(cairo_t* context, double cx, double cy, double u);

// The menu bar's strip, application name and menu titles; the clock.
void drawMenuBarStill(cairo_t* context, double W, double H, double u);
void drawClock(cairo_t* context, double W, double u);

// The window's shadow, body, buttons, fixed texts, list box and ring track;
// then what the viewer's input changes: values, list rows, ring sweep.
void drawWindowStill(cairo_t* context, double W, double H, double u, const std::string& macName);
void drawWindowLive(cairo_t* context, const DemoState& state, double W, double H, double u, double t);

void drawDock(cairo_t* context, double W, double H, double u);
void drawRipples(cairo_t* context, const DemoState& state, double W, double H, double u, double t);
void drawPointer(cairo_t* context, const DemoState& state, double W, double H, double u);

}  // namespace vestrel::demo
