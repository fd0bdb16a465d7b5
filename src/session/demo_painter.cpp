#include "session/demo_painter.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

    Layer(PixelBox box, cairo_format_t format, Draw draw) : box_(box), format_(format), draw_(std::move(draw)) {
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

    bool ready() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

    // Composites the layer over what is there, moved by (dx, dy) pixels.
    // Whole-pixel offsets keep it a plain blend, with no resampling. The
    // pixels are read through a surface made for this call, so threads
    // painting bands of one frame share no Cairo object.
    void paint(cairo_t* cr, int dx = 0, int dy = 0) const {
        if (box_.width == 0 || box_.height == 0) return;
        cairo_save(cr);
        if (ready()) {
            cairo_surface_t* view =
                cairo_image_surface_create_for_data(cairo_image_surface_get_data(surface_), format_, box_.width,
                                                    box_.height, cairo_image_surface_get_stride(surface_));
            cairo_set_source_surface(cr, view, box_.x + dx, box_.y + dy);
            cairo_paint(cr);
            cairo_surface_destroy(view);
        } else {
            cairo_translate(cr, dx, dy);
            draw_(cr);
        }
        cairo_restore(cr);
    }

private:
    PixelBox box_;
    cairo_format_t format_;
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
                  [W, H, u = u](cairo_t* cr) { demo::drawMenuBarStill(cr, W, H, u); }),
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

    bool ready() const { return backdrop.ready() && glow.ready() && menuBar.ready() && window.ready() && dock.ready(); }

    // Clears rows top … bottom − 1 of the frame and composites the layers
    // over them, the glow centred on `glowAt`, on a surface of their own.
    void composite(Frame& frame, std::optional<std::pair<int, int>> glowAt, int top, int bottom) const {
        uint8_t* rows = frame.planes[0] + static_cast<ptrdiff_t>(top) * frame.strides[0];
        std::memset(rows, 0, static_cast<size_t>(bottom - top) * static_cast<size_t>(frame.strides[0]));
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(rows, CAIRO_FORMAT_ARGB32, width, bottom - top, frame.strides[0]);
        cairo_t* cr = cairo_create(surface);
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
            cairo_translate(cr, 0, -top);
            backdrop.paint(cr);
            if (glowAt) glow.paint(cr, glowAt->first, glowAt->second);
            menuBar.paint(cr);
            window.paint(cr);
            dock.paint(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
    }
};

namespace {

// Compositing touches every pixel of the frame and is bound by memory
// speed, so a large frame is composited in horizontal bands side by side.
int bandCount(int width, int height, bool layersReady) {
    constexpr int64_t pixelsWorthABand = 500'000;
    if (!layersReady) return 1;  // a layer drawn directly would draw text from several threads
    const int64_t byArea = static_cast<int64_t>(width) * height / pixelsWorthABand;
    const int64_t byCores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<int64_t>(std::min(byArea, byCores), 1, 4));
}

}  // namespace

DemoPainter::DemoPainter(std::string macName) : macName_(std::move(macName)) {}

DemoPainter::~DemoPainter() = default;

void DemoPainter::forget() { layers_.reset(); }

void DemoPainter::paint(Frame& frame, const DemoState& state, bool live, double time) {
    const int W = frame.width;
    const int H = frame.height;
    if (!layers_ || layers_->width != W || layers_->height != H) {
        layers_.reset();  // the old layers go before the new ones are made
        layers_ = std::make_unique<Layers>(W, H, macName_);
    }
    const Layers& layers = *layers_;
    const double u = layers.u;

    std::optional<std::pair<int, int>> glowAt;
    const demo::Point glow = demo::glowCentre(W, H, time);
    if (std::isfinite(glow.x) && std::isfinite(glow.y)) {
        glowAt.emplace(static_cast<int>(std::lround(glow.x)), static_cast<int>(std::lround(glow.y)));
    }
    const int bands = bandCount(W, H, layers.ready());
    {
        std::vector<std::jthread> helpers;
        for (int i = 1; i < bands; ++i) {
            const int top = H * i / bands;
            const int bottom = H * (i + 1) / bands;
            try {
                helpers.emplace_back([&layers, &frame, glowAt, top, bottom] { layers.composite(frame, glowAt, top, bottom); });
            } catch (const std::system_error&) {
                layers.composite(frame, glowAt, top, bottom);  // no thread to be had: do it here
            }
        }
        layers.composite(frame, glowAt, 0, H / bands);
    }  // the helpers are joined here

    // What moves is drawn over the whole frame.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(frame.planes[0], CAIRO_FORMAT_ARGB32, W, H, frame.strides[0]);
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        demo::drawClock(cr, W, u);
        demo::drawWindowLive(cr, state, W, H, u, time);
        demo::drawRipples(cr, state, W, H, u, time);
        if (live) demo::drawPointer(cr, state, W, H, u);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace vestrel
