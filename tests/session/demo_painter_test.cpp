#include "session/demo_painter.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>

#include "session/demo_drawing.hpp"
#include "session/demo_geometry.hpp"

namespace vestrel {
namespace {

DemoState busyState() {
    DemoState state;
    state.pointer = {0.62, 0.58};  // over the window
    state.typed = "hello";
    state.lastAction = "Double click";
    state.scroll = 45;
    state.ripples.push_back({{0.5, 0.9}, 9.8});  // over the dock, still growing at t = 10
    return state;
}

// The same picture drawn part by part straight into the frame, with the
// glow at its exact centre: what the painter's layers must add up to.
std::unique_ptr<Frame> drawnDirectly(int W, int H, const DemoState& state, double t, const std::string& name) {
    std::unique_ptr<Frame> frame = Frame::make(PixelFormat::bgra, W, H);
    std::memset(frame->storage.data(), 0, frame->storage.size());
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(frame->planes[0], CAIRO_FORMAT_ARGB32, W, H, frame->strides[0]);
    cairo_t* cr = cairo_create(surface);
    const double u = demo::unit(H);
    const demo::Point glow = demo::glowCentre(W, H, t);
    demo::drawBackdrop(cr, W, H);
    demo::drawGlow(cr, glow.x, glow.y, u);
    demo::drawMenuBarStill(cr, W, H, u);
    demo::drawClock(cr, W, u);
    demo::drawWindowStill(cr, W, H, u, name);
    demo::drawWindowLive(cr, state, W, H, u, t);
    demo::drawDock(cr, W, H, u);
    demo::drawRipples(cr, state, W, H, u, t);
    demo::drawPointer(cr, state, W, H, u);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return frame;
}

// The largest difference of any colour channel, leaving out the clock's
// corner (its second may tick between two drawings).
int largestDifference(const Frame& a, const Frame& b) {
    const int clockBottom = static_cast<int>(31 * demo::unit(a.height)) + 2;
    int largest = 0;
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* rowA = a.planes[0] + static_cast<ptrdiff_t>(y) * a.strides[0];
        const uint8_t* rowB = b.planes[0] + static_cast<ptrdiff_t>(y) * b.strides[0];
        const int width = y < clockBottom ? a.width / 2 : a.width;
        for (int i = 0; i < width * 4; ++i) largest = std::max(largest, std::abs(rowA[i] - rowB[i]));
    }
    return largest;
}

// Layers composited at their places give the picture drawn directly, within
// rounding: nothing clipped off a layer, nothing misplaced, the glow moving.
TEST(DemoPainterTest, LayersAddUpToTheDirectDrawing) {
    DemoPainter painter("Layered Mac");
    const DemoState state = busyState();
    std::unique_ptr<Frame> frame = Frame::make(PixelFormat::bgra, 1280, 800);
    for (double t : {10.0, 14.5}) {
        painter.paint(*frame, state, true, t);
        EXPECT_LE(largestDifference(*frame, *drawnDirectly(1280, 800, state, t, "Layered Mac")), 6) << "t=" << t;
    }
}

// A painter moving between sizes draws each as a new painter would: no
// layer of the old size is left behind.
TEST(DemoPainterTest, ASizeChangeRedrawsTheLayers) {
    const DemoState state = busyState();
    DemoPainter painter("Mac");
    std::unique_ptr<Frame> large = Frame::make(PixelFormat::bgra, 1280, 800);
    std::unique_ptr<Frame> small = Frame::make(PixelFormat::bgra, 640, 400);
    std::unique_ptr<Frame> fresh = Frame::make(PixelFormat::bgra, 640, 400);
    painter.paint(*large, state, true, 3);
    painter.paint(*small, state, true, 3);
    DemoPainter("Mac").paint(*fresh, state, true, 3);
    EXPECT_EQ(largestDifference(*small, *fresh), 0);

    // A frame full of old pixels is cleared before drawing, and forget()
    // only costs the layers' redrawing.
    painter.forget();
    std::memset(large->storage.data(), 0xAB, large->storage.size());
    painter.paint(*large, state, true, 3);
    std::unique_ptr<Frame> again = Frame::make(PixelFormat::bgra, 1280, 800);
    DemoPainter("Mac").paint(*again, state, true, 3);
    EXPECT_EQ(largestDifference(*large, *again), 0);
}

}  // namespace
}  // namespace vestrel
