#pragma once
// What the test picture shows of the viewer's input, and how input changes it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wire/input_event.hpp"

namespace vestrel {

struct DemoState {
    struct Point {
        double x = 0;  // fraction of the picture's width, from the left
        double y = 0;  // fraction of its height, from the top
    };
    struct Ripple {
        Point point;
        double time = 0;  // media clock, seconds
    };

    Point pointer{0.5, 0.55};
    std::vector<Ripple> ripples;
    std::string typed;  // at most 40 characters (code points, never a cut one)
    std::string lastAction = "Nothing yet";
    double scroll = 0;  // sum of the scroll events' dy
    std::set<MouseButton> buttonsDown;
};

inline constexpr size_t demoTypedLimit = 40;
inline constexpr uint64_t demoCommandFlag = 0x100000;
inline constexpr uint64_t demoShiftFlag = 0x20000;

// The text a key types, by virtual key code, or none.
std::optional<std::string_view> demoKeyName(uint16_t code);

// Applies one input event at media time `now` to a display of pointWidth ×
// pointHeight points. Non-finite numbers are ignored.
void applyDemoInput(DemoState& state, const InputEvent& event, double now, double pointWidth, double pointHeight);

// Drops ripples older than half a second.
void pruneRipples(DemoState& state, double now);

}  // namespace vestrel
