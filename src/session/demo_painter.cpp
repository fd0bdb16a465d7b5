#include "session/demo_painter.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "session/demo_drawing.hpp"
#include "session/demo_geometry.hpp"

namespace vestrel {

namespace {

struct PixelBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// The whole pixels that `rect` touches, one more all round for the
// antialiased edge, within a W × H picture.
PixelBox pixelsCovering(const demo::Rect& rect, int W, int H) {
    const int left = std::clamp(static_cast<int>(std::floor(rect.x)) - 1, 0, W);
    const int top = std::clamp(static_cast<int>(std::floor(rect.y)) - 1, 0, H);
    const int right = std::clamp(static_cast<int>(std::ceil(rect.maxX())) + 1, left, W);
    const int bottom = std::clamp(static_cast<int>(std::ceil(rect.maxY())) + 1, top, H);
    return {left, top, right - left, bottom - top};
}

// One part of the picture drawn once into its own surface at its place in
// the picture. Should the surface fail (no memory), the part is drawn
// straight into each frame instead, so the picture stays whole.
class Layer {
public:
    using Draw = std::function<void(cairo_t*)>;

    Layer(PixelBox box, cairo_format_t format, Draw draw) : box_(box), draw_(std::move(draw)) {
        surface_ = cairo_image_surface_create(format, box.width, box.height);
        cairo_t* cr = cairo_create(surface_);
        cairo_translate(cr, -box.x, -box.y);
        draw_(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
    }
    ~Layer() { cairo_surface_destroy(surface_); }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Composites the layer over what is there, moved by (dx, dy) pixels.
    // Whole-pixel offsets keep it a plain blend, with no resampling.
    void paint(cairo_t* cr, int dx = 0, int dy = 0) const {
        if (box_.width == 0 || box_.height == 0) return;
        cairo_save(cr);
        if (cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS) {
            cairo_set_source_surface(cr, surface_, box_.x + dx, box_.y + dy);
            cairo_paint(cr);
        } else {
            cairo_translate(cr, dx, dy);
            draw_(cr);
        }
        cairo_restore(cr);
    }

private:
    PixelBox box_;
    Draw draw_;
    cairo_surface_t* surface_ = nullptr;
};

}  // namespace

struct DemoPainter::Layers {
    Layers(int W, int H, const std::string& macName)
        : width(W),
          height(H),
          u(demo::unit(H)),
          glowHalf(static_cast<int>(std::ceil(demo::glowRadius(u))) + 1),
          // Opaque, so compositing it is a straight copy.
          backdrop({0, 0, W, H}, CAIRO_FORMAT_RGB24, [W, H](cairo_t* cr) { demo::drawBackdrop(cr, W, H); }),
          // Centred on the picture's origin; moved to the glow's centre on paint.
          glow({-glowHalf, -glowHalf, 2 * glowHalf, 2 * glowHalf}, CAIRO_FORMAT_ARGB32,
               [u = u](cairo_t* cr) { demo::drawGlow(cr, 0, 0, u); }),
          menuBar(pixelsCovering(demo::menuBar(W, H), W, H), CAIRO_FORMAT_ARGB32,
                  [W, u = u](cairo_t* cr) { demo::drawMenuBarStill(cr, W, u); }),
          window(pixelsCovering(demo::shadowedWindow(W, H), W, H), CAIRO_FORMAT_ARGB32,
                 [W, H, u = u, macName](cairo_t* cr) { demo::drawWindowStill(cr, W, H, u, macName); }),
          dock(pixelsCovering(demo::dockRect(W, H), W, H), CAIRO_FORMAT_ARGB32,
               [W, H, u = u](cairo_t* cr) { demo::drawDock(cr, W, H, u); }) {}

    const int width;
    const int height;
    const double u;
    const int glowHalf;
    const Layer backdrop;
    const Layer glow;
    const Layer menuBar;
    const Layer window;
    const Layer dock;
};

DemoPainter::DemoPainter(std::string macName) : macName_(std::move(macName)) {}

DemoPainter::~DemoPainter() = default;

void DemoPainter::forget() { layers_.reset(); }

void DemoPainter::paint(Frame& frame, const DemoState& state, bool live, double time) {
    std::memset(frame.storage.data(), 0, frame.storage.size());
    const int W = frame.width;
    const int H = frame.height;
    if (!layers_ || layers_->width != W || layers_->height != H) {
        layers_.reset();  // the old layers go before the new ones are made
        layers_ = std::make_unique<Layers>(W, H, macName_);
    }
    const Layers& layers = *layers_;
    const double u = layers.u;

    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(frame.planes[0], CAIRO_FORMAT_ARGB32, W, H, frame.strides[0]);
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        layers.backdrop.paint(cr);
        const demo::Point glow = demo::glowCentre(W, H, time);
        if (std::isfinite(glow.x) && std::isfinite(glow.y)) {
            layers.glow.paint(cr, static_cast<int>(std::lround(glow.x)), static_cast<int>(std::lround(glow.y)));
        }
        layers.menuBar.paint(cr);
        demo::drawClock(cr, W, u);
        layers.window.paint(cr);
        demo::drawWindowLive(cr, state, W, H, u, time);
        layers.dock.paint(cr);
        demo::drawRipples(cr, state, W, H, u, time);
        if (live) demo::drawPointer(cr, state, W, H, u);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace vestrel
