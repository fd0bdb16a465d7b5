/*
 * Wraps a screen grabber so that the mask's rectangles come out black. A grab goes to the inner
 * grabber first; the mask is then asked for its rectangles, and if one overlaps the picture, the
 * pixels are copied and blackOut paints the copy. Rectangles stay in root-window pixels until
 * blackOut subtracts the picture's corner to find them in the buffer.
 */
#include "session/capture_mask.hpp"

#include <algorithm>
#include <cstring>

namespace vestrel {

namespace {

// The overlap of two rectangles; empty (width or height 0) when none.
ScreenRect intersection(const ScreenRect& a, const ScreenRect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    // Right and bottom edges are exclusive, so rectangles that only touch, such as columns 0 to 10
    // and 10 to 20, do not overlap.
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

class MaskedScreenGrabber final : public ScreenGrabber {
public:
    MaskedScreenGrabber(std::unique_ptr<ScreenGrabber> inner, std::shared_ptr<const CaptureMask> mask)
        : inner_(std::move(inner)), mask_(std::move(mask)) {}

    Result<std::vector<ScreenMonitor>> monitors() override { return inner_->monitors(); }

    Result<GrabbedPicture> grab(const ScreenRect& area, bool withPointer) override {
        auto picture = inner_->grab(area, withPointer);
        // A failed grab is returned as it is, and with no mask the picture passes through
        // unchanged.
        if (!picture || !mask_) return picture;
        // The grab is clipped to the screen, so the picture starts at the clipped corner.
        const ScreenRect placed{std::max(area.x, 0), std::max(area.y, 0), picture->width, picture->height};
        std::vector<ScreenRect> covered;
        for (const auto& rectangle : mask_->hiddenRectangles()) {
            ScreenRect part = intersection(rectangle, placed);
            if (part.width > 0) covered.push_back(part);
        }
        if (covered.empty()) return picture;
        // Sized by stride, not width, so any row padding is copied too and the masked picture can
        // keep the same stride.
        const size_t bytes = static_cast<size_t>(picture->stride) * static_cast<size_t>(picture->height);
        copy_.resize(bytes);
        std::memcpy(copy_.data(), picture->data, bytes);
        blackOut(copy_.data(), picture->stride, placed, covered);
        // Size and stride carry over; only the pixel pointer moves, to memory this grabber owns
        // and reuses.
        GrabbedPicture masked = *picture;
        masked.data = copy_.data();
        return masked;
    }

private:
    std::unique_ptr<ScreenGrabber> inner_;
    std::shared_ptr<const CaptureMask> mask_;
    std::vector<uint8_t> copy_;  // the last masked picture, valid until the next grab
};

}  // namespace

void blackOut(uint8_t* pixels, int stride, const ScreenRect& picture, const std::vector<ScreenRect>& rectangles) {
    for (const auto& rectangle : rectangles) {
        // Cutting here as well lets a caller pass uncut rectangles without writes landing outside
        // `picture`.
        const ScreenRect part = intersection(rectangle, picture);
        if (part.width <= 0) continue;
        for (int row = 0; row < part.height; ++row) {
            // For a part at (110, 55) in a picture at (100, 50) with stride 400, row 0 starts at
            // byte 5 * 400 + 10 * 4 = 2040.
            uint8_t* line = pixels + static_cast<size_t>(part.y - picture.y + row) * static_cast<size_t>(stride) +
                            static_cast<size_t>(part.x - picture.x) * 4;
            for (int column = 0; column < part.width; ++column) {
                line[column * 4 + 0] = 0;
                line[column * 4 + 1] = 0;
                line[column * 4 + 2] = 0;
                line[column * 4 + 3] = 0xFF;
            }
        }
    }
}

std::unique_ptr<ScreenGrabber> maskedScreenGrabber(std::unique_ptr<ScreenGrabber> inner,
                                                   std::shared_ptr<const CaptureMask> mask) {
    return std::make_unique<MaskedScreenGrabber>(std::move(inner), std::move(mask));
}

}  // namespace vestrel
