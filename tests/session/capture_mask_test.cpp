#include "session/capture_mask.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

// A grabber that serves one picture filled with 0x80 everywhere.
class FlatGrabber final : public ScreenGrabber {
public:
    std::vector<uint8_t> pixels;
    int grabs = 0;
    Result<std::vector<ScreenMonitor>> monitors() override { return std::vector<ScreenMonitor>{}; }
    Result<GrabbedPicture> grab(const ScreenRect& area, bool) override {
        ++grabs;
        pixels.assign(static_cast<size_t>(area.width * area.height * 4), 0x80);
        return GrabbedPicture{pixels.data(), area.width * 4, area.width, area.height};
    }
};

class FixedMask final : public CaptureMask {
public:
    std::vector<ScreenRect> rectangles;
    std::vector<ScreenRect> hiddenRectangles() const override { return rectangles; }
};

bool black(const GrabbedPicture& picture, int x, int y) {
    const uint8_t* pixel = picture.data + y * picture.stride + x * 4;
    return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
}

TEST(CaptureMask, FillsTheWindowsThatOverlapTheGrabbedAreaWithBlack) {
    auto inner = std::make_unique<FlatGrabber>();
    FlatGrabber* flat = inner.get();
    auto mask = std::make_shared<FixedMask>();
    auto grabber = maskedScreenGrabber(std::move(inner), mask);

    // A monitor at (100, 50), 40 × 30; one window across its left edge, one
    // inside, one on another monitor.
    const ScreenRect monitor{100, 50, 40, 30};
    mask->rectangles = {{90, 60, 20, 5}, {130, 70, 5, 5}, {500, 500, 50, 50}};
    auto picture = grabber->grab(monitor, true);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(black(*picture, 0, 10));   // root (100, 60)
    EXPECT_TRUE(black(*picture, 9, 14));   // root (109, 64)
    EXPECT_FALSE(black(*picture, 10, 10)); // root (110, 60): right of the first window
    EXPECT_FALSE(black(*picture, 0, 15));  // below it
    EXPECT_TRUE(black(*picture, 30, 20));  // root (130, 70)
    EXPECT_TRUE(black(*picture, 34, 24));
    EXPECT_FALSE(black(*picture, 35, 24));
    EXPECT_FALSE(black(*picture, 39, 29));
    EXPECT_NE(picture->data, flat->pixels.data()) << "the grabber's own buffer is left as it was";
    EXPECT_EQ(flat->pixels[(10 * 40 + 0) * 4], 0x80);

    // No window over this monitor: the picture passes untouched, without a copy.
    mask->rectangles = {{500, 500, 50, 50}};
    picture = grabber->grab(monitor, true);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->data, flat->pixels.data());
}

}  // namespace
}  // namespace vestrel
