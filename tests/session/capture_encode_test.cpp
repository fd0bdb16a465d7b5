// The whole picture path on a real X server: colour blocks on the screen,
// captured, encoded as a viewer receives them and decoded with libavcodec's
// own decoders, each block still its colour within a tolerance.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "session/screen_capture_source.hpp"
#include "session/video_encoder.hpp"
#include "video_decoding.hpp"
#include "support/required_service.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// An override-redirect window at the screen's top left with five blocks of
// known colour, each blockWidth × blockHeight pixels.
class ColourBlocks {
public:
    static constexpr int blockWidth = 96;
    static constexpr int blockHeight = 240;
    static constexpr unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000};

    explicit ColourBlocks(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        attributes.background_pixel = 0x000000;
        window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, blockWidth * 5, blockHeight, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                &attributes);
        // Painting counts once the window shows: mapping clears what was painted before.
        XSelectInput(display, window_, ExposureMask);
        XMapRaised(display, window_);
        XEvent exposed;
        XWindowEvent(display, window_, ExposureMask, &exposed);
        gc_ = XCreateGC(display, window_, 0, nullptr);
        paint();
    }
    ~ColourBlocks() {
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    ColourBlocks(const ColourBlocks&) = delete;
    ColourBlocks& operator=(const ColourBlocks&) = delete;

private:
    void paint() {
        for (int i = 0; i < 5; ++i) {
            XSetForeground(display_, gc_, colours[i]);
            XFillRectangle(display_, window_, gc_, i * blockWidth, 0, blockWidth, blockHeight);
        }
        XSync(display_, False);
    }

    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
};

struct DisplayCloser {
    void operator()(Display* display) const { closeXDisplay(display); }
};

// The mean of a square of samples around (x, y), so one ringing pixel at a
// block's edge can't decide the result.
double meanAround(const test::DecodedPicture& picture, int x, int y, uint8_t (test::DecodedPicture::*at)(int, int) const) {
    double sum = 0;
    int count = 0;
    for (int dy = -8; dy <= 8; dy += 2) {
        for (int dx = -8; dx <= 8; dx += 2) {
            sum += (picture.*at)(x + dx, y + dy);
            ++count;
        }
    }
    return sum / count;
}

class CaptureEncodeDecodeTest : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(CaptureEncodeDecodeTest, CapturedBlocksKeepTheirColoursThroughTheCodec) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) VESTREL_SKIP_WITHOUT_SERVICE("no X display (scripts/services/xvfb starts one)");
    std::unique_ptr<Display, DisplayCloser> display(openXDisplay(""));
    if (!display) VESTREL_SKIP_WITHOUT_SERVICE("the X display can't be opened");
    auto grabber = openX11ScreenGrabber();
    ASSERT_TRUE(grabber) << grabber.error().message;
    auto monitors = (*grabber)->monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const ScreenMonitor monitor = monitors->front();
    ASSERT_GE(monitor.rect.width, ColourBlocks::blockWidth * 5);
    ASSERT_GE(monitor.rect.height, ColourBlocks::blockHeight);
    ASSERT_EQ(monitor.rect.x, 0);
    ASSERT_EQ(monitor.rect.y, 0);

    ColourBlocks blocks(display.get());

    // Half the screen's size, so scaling is part of the path as well.
    const int width = (monitor.rect.width / 2) & ~1;
    const int height = (monitor.rect.height / 2) & ~1;
    std::mutex lock;  // before the encoder: it reports until it goes
    std::condition_variable arrived;
    std::vector<VideoPacket> packets;
    auto made = VideoEncoder::make(width, height, 30, 8'000'000, GetParam());
    auto* encoderPtr = std::get_if<std::unique_ptr<VideoEncoder>>(&made);
    ASSERT_TRUE(encoderPtr) << std::get<VideoEncoder::Failure>(made).text();
    VideoEncoder& encoder = **encoderPtr;

    encoder.onPacket = [&](VideoPacket packet) {
        std::lock_guard guard(lock);
        packets.push_back(std::move(packet));
        arrived.notify_all();
    };

    DisplayInfo info;
    info.id = monitor.id;
    ScreenCaptureSource source;
    bool captured = false;
    source.onFrame = [&](FrameRef frame, int64_t micros) {
        {
            std::lock_guard guard(lock);
            if (captured) return;
            captured = true;
        }
        encoder.encode(std::move(frame), micros);
    };
    ASSERT_TRUE(source.startNow(info, width, height, 30, false).ok());
    bool gotPacket = false;
    {
        std::unique_lock guard(lock);
        gotPacket = arrived.wait_for(guard, 30s, [&] { return !packets.empty(); });
    }
    source.stopNow();
    ASSERT_TRUE(gotPacket) << "no packet within 30 s of starting the capture";

    test::TestDecoder decoder(GetParam());
    ASSERT_TRUE(decoder.opened());
    auto picture = decoder.decode(packets.front());
    ASSERT_TRUE(picture) << "the first packet decodes on its own";
    ASSERT_EQ(picture->width, width);
    ASSERT_EQ(picture->height, height);

    // BT.709 video range of red, green, blue, white and black.
    struct Expected {
        int y, cb, cr;
    };
    const Expected expected[] = {{63, 102, 240}, {173, 42, 26}, {32, 240, 118}, {235, 128, 128}, {16, 128, 128}};
    const int tolerance = 6;
    for (int i = 0; i < 5; ++i) {
        const int x = (i * ColourBlocks::blockWidth + ColourBlocks::blockWidth / 2) / 2;
        const int y = ColourBlocks::blockHeight / 4;
        EXPECT_NEAR(meanAround(*picture, x, y, &test::DecodedPicture::lumaAt), expected[i].y, tolerance) << "block " << i;
        EXPECT_NEAR(meanAround(*picture, x, y, &test::DecodedPicture::cbAt), expected[i].cb, tolerance) << "block " << i;
        EXPECT_NEAR(meanAround(*picture, x, y, &test::DecodedPicture::crAt), expected[i].cr, tolerance) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CaptureEncodeDecodeTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::hevc ? "hevc" : "h264"; });

}  // namespace
}  // namespace vestrel
