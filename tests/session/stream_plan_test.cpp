// Picture size, frame rate and bit rate from a stream request, and the
// display a request lands on.

#include <gtest/gtest.h>

#include <limits>

#include "session/viewer/stream_plan.hpp"
#include "viewer_doubles.hpp"

namespace vestrel {
namespace {

using test::testDisplay;

// One request against one display. The expected plan reads width, height, frames per second, bits
// per second.
struct PlanCase {
    const char* name;
    int64_t displayWidth, displayHeight;
    int64_t maxWidth, maxHeight, fps;
    StreamQuality quality;
    StreamPlan expected;
};

// The bit rate is width x height x frame rate x a factor set by the quality, then held between
// 1,500,000 and 80,000,000. For automatic the factor works out at 0.085: 1440 x 900 x 60 x 0.085 =
// 6,609,600. Balanced comes to 0.075 and sharp to 0.14, so sharp 4K at 120 would need about 139
// million and meets the cap.
TEST(StreamPlan, SizesRatesAndBitRates) {
    // Multiplying this by a picture size would overflow 64 bits, so the frame rate has to be
    // limited to 240 before the bit rate is worked out.
    const int64_t huge = std::numeric_limits<int64_t>::max();
    const PlanCase cases[] = {
        {"half of a 2880x1800 display", 2880, 1800, 1440, 900, 60, StreamQuality::automatic,
         {1440, 900, 60, 6'609'600}},
        {"data saver scales by 0.6, caps at 30 fps and raises the rate to the floor", 2880, 1800, 1440, 900, 60,
         StreamQuality::dataSaver, {864, 540, 30, 1'500'000}},
        {"a request larger than the display keeps the display's size", 1920, 1080, 4000, 4000, 30,
         StreamQuality::balanced, {1920, 1080, 30, 4'665'600}},
        {"a tiny request is raised to 320x200 whatever the aspect", 1920, 1080, 100, 100, 30,
         StreamQuality::automatic, {320, 200, 30, 1'500'000}},
        {"an odd width is rounded down to even", 1081, 1000, 5000, 5000, 30, StreamQuality::automatic,
         {1080, 1000, 30, 2'754'000}},
        {"sharp 4K at 60", 3840, 2160, 3840, 2160, 60, StreamQuality::sharp, {3840, 2160, 60, 69'672'960}},
        {"sharp 4K at 120 is capped at 80 Mbit/s", 3840, 2160, 3840, 2160, 120, StreamQuality::sharp,
         {3840, 2160, 120, 80'000'000}},
        {"a frame rate of 0 becomes 1", 1920, 1080, 1920, 1080, 0, StreamQuality::automatic,
         {1920, 1080, 1, 1'500'000}},
        {"a negative frame rate becomes 1", 1920, 1080, 1920, 1080, -5, StreamQuality::automatic,
         {1920, 1080, 1, 1'500'000}},
        {"a huge frame rate becomes 240 and the rate is capped", 1920, 1080, 1920, 1080, huge,
         StreamQuality::automatic, {1920, 1080, 240, 42'301'440}},
        {"sizes of 0 mean the display's own", 1920, 1080, 0, 0, 30, StreamQuality::automatic,
         {1920, 1080, 30, 5'287'680}},
        {"negative sizes mean the display's own", 1920, 1080, -1, -1080, 30, StreamQuality::automatic,
         {1920, 1080, 30, 5'287'680}},
        {"a display without a size gives the smallest picture", 0, 0, 1440, 900, 30, StreamQuality::automatic,
         {320, 200, 30, 1'500'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRequest request = test::streamRequest(c.maxWidth, c.maxHeight, c.fps, c.quality);
        // The whole plan is compared, so a change to any factor, floor or rounding step shows up
        // here with the case's name.
        EXPECT_EQ(planStream(testDisplay(1, c.displayWidth, c.displayHeight, true), request), c.expected);
    }
}

// The order of choice is the requested display, then the main one, then the first in the list.
TEST(StreamPlan, DisplayChoice) {
    const auto main = testDisplay(1, 1920, 1080, true);
    const auto side = testDisplay(2, 1280, 800, false);
    const auto other = testDisplay(3, 800, 600, false);
    EXPECT_EQ(chooseStreamDisplay({main, side}, 2u)->id, 2u);
    // The side display is listed first on purpose: a fallback that simply took the first entry
    // would return 2 and fail.
    EXPECT_EQ(chooseStreamDisplay({side, main}, 9u)->id, 1u) << "an unknown display falls back to the main one";
    EXPECT_EQ(chooseStreamDisplay({side, main}, std::nullopt)->id, 1u);
    EXPECT_EQ(chooseStreamDisplay({side, other}, 9u)->id, 2u) << "without a main display, the first";
    // An empty list gives no display, so callers have to test the result before using it.
    EXPECT_FALSE(chooseStreamDisplay({}, 1u).has_value());
}

}  // namespace
}  // namespace vestrel
