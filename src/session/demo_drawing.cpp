/*
 * Draws the pieces of a demo desktop with Cairo and Pango: backdrop, glow, menu bar, clock,
 * window, dock, ripples and pointer. The window comes in a still part and a live part, and the
 * live one must be drawn second, because its rows, values and ring sweep lie on the box, labels
 * and track of the still one. W and H are the picture's size, u scales lengths and font sizes, and
 * t drives the animations. The demo state is only read here, and its pointer and ripple positions
 * are fractions of the picture.
 */
#include "session/demo_drawing.hpp"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "session/demo_geometry.hpp"

namespace vestrel::demo {

namespace {

// The system's interface font as fontconfig names it, DejaVu where none.
constexpr const char* uiFamily = "system-ui,Sans,DejaVu Sans";
constexpr const char* monoFamily = "Monospace,DejaVu Sans Mono";

// Components run from 0 to 1 as Cairo expects. Alpha defaults to opaque, so a list of three values
// is a solid colour.
struct Colour {
    double r, g, b, a = 1;
};

void setColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    // Capped at half the shorter side so that the corner arcs cannot overlap: a 100 by 20
    // rectangle asked for radius 16 gets 10.
    const double rad = std::fmin(radius, std::fmin(r.width, r.height) / 2);
    // Without a new sub-path, Cairo would draw a line from any leftover current point to the first
    // arc.
    cairo_new_sub_path(cr);
    // The arcs run clockwise from the top right corner, and Cairo joins each to the one before
    // with a straight line, which makes the sides.
    cairo_arc(cr, r.maxX() - rad, r.y + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - rad, r.maxY() - rad, rad, 0, M_PI / 2);
    cairo_arc(cr, r.x + rad, r.maxY() - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void fillRect(cairo_t* cr, const Rect& r, const Colour& c) {
    setColour(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
}

// One line of plain text (never markup: the Mac's name is shown as it is).
class TextLine {
public:
    TextLine(cairo_t* cr, const std::string& text, double size, bool bold, bool mono = false)
        : cr_(cr), layout_(pango_cairo_create_layout(cr)) {
        PangoFontDescription* font = pango_font_description_from_string(mono ? monoFamily : uiFamily);
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // An absolute size is in device units, not points, so the text does not change with the
        // font resolution.
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout_, font);
        // The layout keeps its own copy of the description, so this one can be freed at once.
        pango_font_description_free(font);
        pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
    }
    ~TextLine() { g_object_unref(layout_); }
    // A copy would share the layout pointer and release it a second time in its destructor.
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    // Typographic (logical) width in pixels.
    double width() const {
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        return static_cast<double>(logical.width) / PANGO_SCALE;
    }
    // Draws with the baseline's left end at (x, baseline).
    void draw(double x, double baseline, const Colour& colour) const {
        setColour(cr_, colour);
        // Pango places a layout by its top left corner, so the text is moved up by the distance
        // from its top to its baseline.
        const double ascent = static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
        cairo_move_to(cr_, x, baseline - ascent);
        pango_cairo_show_layout(cr_, layout_);
    }

private:
    cairo_t* cr_;
    PangoLayout* layout_;
};

constexpr Colour white{1, 1, 1};

std::string clockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    // The weekday, month and time follow the process's locale. strftime returns 0 when the text
    // does not fit, which gives an empty string.
    const size_t n = std::strftime(text, sizeof text, "%a %e %b  %X", &local);
    return std::string(text, n);
}

// Cairo has no blur: a few spreading translucent layers stand in for it.
void drawShadow(cairo_t* cr, const Rect& R, double u) {
    constexpr int layers = 8;
    // Goes from the widest layer, spread 50 * u, to the narrowest, 6.25 * u. Alphas build up where
    // layers overlap: about 0.37 under all eight, fading to 0.056 at the outer rim.
    for (int i = layers; i >= 1; --i) {
        const double spread = 50 * u * i / layers;
        Rect layer{R.x - spread / 2, R.y + 18 * u - spread / 2, R.width + spread, R.height + spread};
        roundedRect(cr, layer, 16 * u + spread / 2);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.45 / layers);
        cairo_fill(cr);
    }
}

// The rows are clipped to the list box, whose fill belongs to the still window.
void drawListRows(cairo_t* cr, const DemoState& state, const Rect& R, double u) {
    const Rect L = listBox(R, u);
    // The save and restore pair confines the clip to the rows; otherwise whatever is drawn later
    // would be cut to the list box too.
    cairo_save(cr);
    roundedRect(cr, L, 10 * u);
    cairo_clip(cr);
    const ListRows rows = listRows(state.scroll);
    for (double n = rows.lowest; n <= rows.highest; n += 1) {
        const double top = rowTop(L, u, n, state.scroll);
        // Striping goes by the row's number, not its place on screen, so a row keeps its shade
        // while it scrolls.
        if (std::fmod(std::fabs(n), 2.0) == 0) fillRect(cr, {L.x, top, L.width, 30 * u}, {1, 1, 1, 0.7});
        char label[64];
        std::snprintf(label, sizeof label, "Item %.0f", n);
        TextLine(cr, label, 13.5 * u, false).draw(L.x + 16 * u, top + 20 * u, {0.2, 0.2, 0.25});
    }
    cairo_restore(cr);
}

void drawValues(cairo_t* cr, const DemoState& state, const Rect& R, double u, double t) {
    char pointer[96];
    std::snprintf(pointer, sizeof pointer, "x %.2f   y %.2f", state.pointer.x, state.pointer.y);
    // The caret changes each time t advances by one half: at t = 1.2 the floor of 2.4 is even and
    // it shows, at t = 1.7 the floor of 3.4 is odd and it is hidden.
    const bool caretOn = static_cast<long long>(std::floor(2 * t)) % 2 == 0;
    const std::string values[3] = {pointer, state.typed + (caretOn ? "\u258C" : " "), state.lastAction};
    for (int k = 0; k < 3; ++k) {
        TextLine(cr, values[k], 14 * u, false, true).draw(R.x + 130 * u, valueBaseline(R, u, k), {0.1, 0.1, 0.12});
    }
}

// Only leaves the path and line width behind; the caller sets the colour and strokes. Sharing it
// keeps the track and the sweep on the same circle.
void ringCircle(cairo_t* cr, const Rect& R, double u, double from, double to) {
    cairo_set_line_width(cr, 5 * u);
    cairo_new_sub_path(cr);
    cairo_arc(cr, R.maxX() - 56 * u, R.y + 76 * u, 18 * u, from, to);
}

void drawRingTrack(cairo_t* cr, const Rect& R, double u) {
    ringCircle(cr, R, u, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
    cairo_stroke(cr);
}

void drawRingSweep(cairo_t* cr, const Rect& R, double u, double t) {
    const double sweep = ringSweep(t);
    // A zero arc with round caps would still leave a dot, and cairo_arc adds full turns to an end
    // angle that is below its start, so a negative sweep would draw a wrong arc.
    if (sweep <= 0) return;
    // Angle 0 points right, so taking off a quarter turn starts the sweep at the top; a sweep of
    // M_PI / 2 ends at the right.
    ringCircle(cr, R, u, -M_PI / 2, sweep - M_PI / 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 0.33, 0.55, 1);
    cairo_stroke(cr);
    // The cap is part of the shared context, so it is put back for later strokes.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

}  // namespace

void drawBackdrop(cairo_t* cr, double W, double H) {
    cairo_pattern_t* linear = cairo_pattern_create_linear(0, 0, W, H);
    cairo_pattern_add_color_stop_rgb(linear, 0, 0.04, 0.08, 0.25);
    cairo_pattern_add_color_stop_rgb(linear, 0.58, 0.24, 0.12, 0.42);
    cairo_pattern_add_color_stop_rgb(linear, 1, 0.93, 0.47, 0.37);
    cairo_set_source(cr, linear);
    cairo_paint(cr);
    // The context holds its own reference to the pattern while it is the source; this releases
    // only the local one.
    cairo_pattern_destroy(linear);
}

void drawGlow(cairo_t* cr, double cx, double cy, double u) {
    const double radius = glowRadius(u);
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
    // Both stops have the same colour and only alpha falls, from 0.38 to 0. Past the last stop the
    // gradient stays transparent, so the square filled below shows no corners.
    cairo_pattern_add_color_stop_rgba(glow, 0, 1, 0.82, 0.62, 0.38);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1, 0.82, 0.62, 0);
    cairo_set_source(cr, glow);
    cairo_rectangle(cr, cx - radius, cy - radius, 2 * radius, 2 * radius);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
}

void drawMenuBarStill(cairo_t* cr, double W, double H, double u) {
    fillRect(cr, menuBar(W, H), {1, 1, 1, 0.2});
    TextLine(cr, "Vestrel", 13.5 * u, true).draw(20 * u, 20 * u, white);
    double x = 98 * u;
    for (const char* title : {"File", "Edit", "View", "Window", "Help"}) {
        TextLine line(cr, title, 13.5 * u, false);
        line.draw(x, 20 * u, {1, 1, 1, 0.92});
        // Advances by the measured width, so the gaps stay 22 * u whichever font was found.
        x += line.width() + 22 * u;
    }
}

void drawClock(cairo_t* cr, double W, double u) {
    TextLine clock(cr, clockText(), 13.5 * u, false);
    // Measured first so that the text ends 20 * u from the right edge, however long the locale
    // makes it.
    clock.draw(W - 20 * u - clock.width(), 20 * u, white);
}

void drawWindowStill(cairo_t* cr, double W, double H, double u, const std::string& macName) {
    const Rect R = windowRect(W, H);
    // The shadow goes under the window body, which covers its dark middle and leaves the soft rim.
    drawShadow(cr, R, u);
    roundedRect(cr, R, 16 * u);
    setColour(cr, {0.975, 0.975, 0.98, 0.97});
    cairo_fill(cr);

    const Colour buttons[3] = {{1, 0.37, 0.34}, {1, 0.74, 0.18}, {0.16, 0.78, 0.25}};
    for (int i = 0; i < 3; ++i) {
        setColour(cr, buttons[i]);
        cairo_new_sub_path(cr);
        // The button centres lie 24, 44 and 64 times u from the window's left edge.
        cairo_arc(cr, R.x + (18 + 20 * i) * u + 6 * u, R.y + 14 * u + 6 * u, 6 * u, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    TextLine title(cr, "Welcome to Vestrel", 13 * u, true);
    title.draw(R.midX() - title.width() / 2, R.y + 25 * u, {0.3, 0.3, 0.33});
    TextLine(cr, "Hello from " + macName, 27 * u, true).draw(R.x + 40 * u, R.y + 84 * u, {0.08, 0.08, 0.1});
    TextLine(cr, "This test picture is streaming live from your Mac.", 15 * u, false)
        .draw(R.x + 40 * u, R.y + 116 * u, {0.25, 0.25, 0.28});
    TextLine(cr, "Allow Screen Recording for Vestrel Host to see your real desktop.", 15 * u, false)
        .draw(R.x + 40 * u, R.y + 140 * u, {0.45, 0.45, 0.5});
    fillRect(cr, {R.x + 40 * u, R.y + 162 * u, R.width - 80 * u, 1 * u}, {0, 0, 0, 0.08});
    const char* labels[3] = {"Pointer", "Typed", "Last"};
    for (int k = 0; k < 3; ++k) {
        TextLine(cr, labels[k], 14 * u, true).draw(R.x + 40 * u, valueBaseline(R, u, k), {0.45, 0.45, 0.5});
    }
    // Uses the same box and radius as the clip in drawListRows, so the rows end exactly at this
    // fill's rounded corners.
    roundedRect(cr, listBox(R, u), 10 * u);
    setColour(cr, {0.92, 0.93, 0.95});
    cairo_fill(cr);
    drawRingTrack(cr, R, u);
}

void drawWindowLive(cairo_t* cr, const DemoState& state, double W, double H, double u, double t) {
    const Rect R = windowRect(W, H);
    drawValues(cr, state, R, u, t);
    drawListRows(cr, state, R, u);
    drawRingSweep(cr, R, u, t);
}

void drawDock(cairo_t* cr, double W, double H, double u) {
    const Rect dock = dockRect(W, H);
    roundedRect(cr, dock, 22 * u);
    setColour(cr, {1, 1, 1, 0.22});
    cairo_fill(cr);
    const Colour gradients[6][2] = {
        {{0.23, 0.56, 1}, {0.1, 0.33, 0.86}},   {{1, 0.62, 0.2}, {0.96, 0.35, 0.2}},
        {{0.3, 0.85, 0.45}, {0.12, 0.6, 0.3}},  {{0.95, 0.3, 0.45}, {0.7, 0.15, 0.45}},
        {{0.6, 0.45, 1}, {0.35, 0.25, 0.85}},   {{0.98, 0.85, 0.3}, {0.95, 0.6, 0.15}},
    };
    for (int i = 0; i < 6; ++i) {
        // Icons are 58 * u wide and start 70 * u apart, leaving gaps of 12 * u, the same as the
        // margin at the dock's left edge.
        const Rect icon{dock.x + 12 * u + 70 * u * i, dock.y + 12 * u, 58 * u, 58 * u};
        cairo_pattern_t* fill = cairo_pattern_create_linear(0, icon.y, 0, icon.maxY());
        cairo_pattern_add_color_stop_rgb(fill, 0, gradients[i][0].r, gradients[i][0].g, gradients[i][0].b);
        cairo_pattern_add_color_stop_rgb(fill, 1, gradients[i][1].r, gradients[i][1].g, gradients[i][1].b);
        roundedRect(cr, icon, 14 * u);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
    }
}

void drawRipples(cairo_t* cr, const DemoState& state, double W, double H, double u, double t) {
    cairo_set_line_width(cr, 3 * u);
    for (const auto& ripple : state.ripples) {
        const RippleLook look = rippleLook(t - ripple.time);
        // A faded ripple is skipped, not removed, since the state is const here.
        if (look.alpha <= 0) continue;
        cairo_set_source_rgba(cr, 1, 1, 1, look.alpha);
        cairo_new_sub_path(cr);
        // The centre scales with the picture, so x = 0.5 at W = 1920 lands on 960, while the
        // radius scales with u alone and the ring stays round.
        cairo_arc(cr, ripple.point.x * W, ripple.point.y * H, look.radius * u, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
}

void drawPointer(cairo_t* cr, const DemoState& state, double W, double H, double u) {
    // The arrow's tip is the first point, at (0, 0), so it falls exactly on the pointer position
    // at any scale.
    static constexpr double arrow[][2] = {{0, 0}, {0, 17}, {4.2, 13.2}, {7, 19.6}, {9.6, 18.5}, {6.9, 12.2}, {12.3, 12.2}};
    const double scale = 1.35 * u;
    const double x = state.pointer.x * W;
    const double y = state.pointer.y * H;
    cairo_new_path(cr);
    // With the path just cleared there is no current point, so the first cairo_line_to acts as a
    // move.
    for (const auto& point : arrow) cairo_line_to(cr, x + point[0] * scale, y + point[1] * scale);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Keeps the path for the white outline, which is stroked afterwards so that it lies over the
    // edge of the black fill.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.4 * u);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

}  // namespace vestrel::demo
