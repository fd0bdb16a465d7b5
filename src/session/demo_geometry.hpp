#pragma once
// The test picture's geometry: every length is a multiple of the unit
// u = height / 900. Pure functions, so the layout can be checked without
// drawing.

#include <cmath>

namespace vestrel::demo {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
};

inline double unit(double height) { return height / 900.0; }

// The welcome window: 680u × 440u, centred.
inline Rect windowRect(double width, double height) {
    const double u = unit(height);
    return {(width - 680 * u) / 2, (height - 440 * u) / 2, 680 * u, 440 * u};
}

inline Rect menuBar(double width, double height) { return {0, 0, width, 30 * unit(height)}; }

// The wallpaper's glow: a radial fade of 460u around a centre that drifts
// with the media time t.
inline double glowRadius(double u) { return 460 * u; }
struct Point {
    double x = 0, y = 0;
};
inline Point glowCentre(double width, double height, double t) {
    return {(0.5 + 0.3 * std::cos(0.35 * t)) * width, (0.38 + 0.14 * std::sin(0.27 * t)) * height};
}

// The window with its shadow, which spreads 25u around it and drops 18u.
inline Rect shadowedWindow(double width, double height) {
    const double u = unit(height);
    const Rect window = windowRect(width, height);
    return {window.x - 25 * u, window.y - 7 * u, window.width + 50 * u, window.height + 50 * u};
}

// The baseline of the window's value row k (0 pointer, 1 typed, 2 last action).
inline double valueBaseline(const Rect& window, double u, int k) { return window.y + (196 + 30 * k) * u; }

// The clipped list box inside the window.
inline Rect listBox(const Rect& window, double u) {
    return {window.x + 40 * u, window.y + 290 * u, window.width - 80 * u, 120 * u};
}

// Rows first − 1 … first + 5 are drawn, first = floor(−scroll / 30).
struct ListRows {
    double first = 0;
    double lowest = 0;
    double highest = 0;
};
inline ListRows listRows(double scroll) {
    const double first = std::floor(-scroll / 30.0);
    return {first, first - 1, first + 5};
}
inline double rowTop(const Rect& list, double u, double row, double scroll) {
    return list.y + 30 * u * row + scroll * u;
}

// A click's ripple `age` seconds after it: grows and fades over half a second.
struct RippleLook {
    double radius = 0;  // in units
    double alpha = 0;
};
inline RippleLook rippleLook(double age) {
    const double a = std::fmin(std::fmax(2 * age, 0.0), 1.0);
    return {10 + 34 * a, 0.9 * (1 - a)};
}

// The seconds ring's sweep in radians: one turn a minute.
inline double ringSweep(double seconds) {
    const double intoMinute = std::fmod(seconds, 60.0);
    return (intoMinute < 0 ? intoMinute + 60 : intoMinute) / 60.0 * 2 * M_PI;
}

// The dock: 432u × 82u, centred, its bottom 10u above the picture's.
inline Rect dockRect(double width, double height) {
    const double u = unit(height);
    return {(width - 432 * u) / 2, height - 10 * u - 82 * u, 432 * u, 82 * u};
}

}  // namespace vestrel::demo
