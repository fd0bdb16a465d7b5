#pragma once
// DemoPainter: paints test pictures into BGRA frames.
//
// What never moves at a given size (the backdrop, the glow's shape, the menu
// strip, the window with its shadow and fixed texts, the dock) is drawn once
// into layers and composited from there on every frame: a radial gradient or
// a stack of shadow layers costs far more per pixel than a copy. The layers
// are redrawn when the picture's size changes. On a large frame the
// compositing, which is bound by memory speed, runs in a few horizontal
// bands side by side, joined before paint returns.
//
// Not thread-safe: one painter per drawing thread.

#include <memory>
#include <string>

#include "session/demo_state.hpp"
#include "session/frame.hpp"

namespace vestrel {

class DemoPainter {
public:
    explicit DemoPainter(std::string macName);
    ~DemoPainter();
    DemoPainter(const DemoPainter&) = delete;
    DemoPainter& operator=(const DemoPainter&) = delete;

    // Clears the BGRA frame, then draws the picture at media time `time`
    // (seconds); `live` adds the pointer.
    void paint(Frame& frame, const DemoState& state, bool live, double time);

    // Frees the layers; the next paint makes them again.
    void forget();

private:
    struct Layers;
    const std::string macName_;
    std::unique_ptr<Layers> layers_;
};

}  // namespace vestrel
