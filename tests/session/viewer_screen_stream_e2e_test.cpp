// The screen streamed to a viewer as a user's host does it: the system's own
// displays, capture and input on an X server of this test's own (DISPLAY
// points there), the picture decoded by the viewer's decoder and followed as
// it changes; and the computer's sound from PulseAudio's null sink.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "session/screen_capture_source.hpp"
#include "support/inbox.hpp"
#include "support/private_xvfb.hpp"
#include "support/required_service.hpp"
#include "support/x_monitors.hpp"
#include "video_decoding.hpp"
#include "viewer_e2e_fixture.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel::test {
namespace {

// An override-redirect window over the whole screen, painted one colour.
class ColourWindow {
public:
    explicit ColourWindow(Display* display) : display_(display) {
        const int screen = DefaultScreen(display);
        width = DisplayWidth(display, screen);
        height = DisplayHeight(display, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        XMapRaised(display, window_);
        gc_ = XCreateGC(display, window_, 0, nullptr);
        XSync(display, False);
    }
    ~ColourWindow() {
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

    void paint(unsigned long rgb) {
        XSetForeground(display_, gc_, rgb);
        XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }
    void paintLeftHalf(unsigned long rgb) {
        XSetForeground(display_, gc_, rgb);
        XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width / 2), static_cast<unsigned>(height));
        XSync(display_, False);
    }
    int width = 0;
    int height = 0;

private:
    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
};

enum class Colour { red, blue, other };

// The colour of a decoded picture at (x, y), from its chroma (BT.709).
Colour colourAt(const DecodedPicture& picture, int x, int y) {
    const int cb = picture.cbAt(x, y);
    const int cr = picture.crAt(x, y);
    if (cr > 200 && cb < 128) return Colour::red;
    if (cb > 200 && cr < 140) return Colour::blue;
    return Colour::other;
}

// The system's screen capture, reporting when it has stopped.
class WatchedCapture final : public ScreenCaptureSource {
public:
    explicit WatchedCapture(std::shared_ptr<Inbox<int>> stops) : stops_(std::move(stops)) {}
    void stop(StopCompletion done) override {
        ScreenCaptureSource::stop([done = std::move(done), stops = stops_] {
            if (done) done();
            stops->push(0);
        });
    }

private:
    std::shared_ptr<Inbox<int>> stops_;
};

class ScreenStreamE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
        xvfb = std::make_unique<PrivateXvfb>(1280, 800);
        if (xvfb->name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
        // The host finds its X server as a user's does: through DISPLAY.
        sharedDisplay = std::getenv("DISPLAY");
        setenv("DISPLAY", xvfb->name().c_str(), 1);
        display = openXDisplay(xvfb->name());
        ASSERT_TRUE(display);
        ViewerSessionE2E::SetUp();
    }
    void TearDown() override {
        if (!display) return;
        ViewerSessionE2E::TearDown();
        // The sessions have ended; their captures stop in the background and
        // must let go of the X server before it goes (Xlib ends the process
        // when a server vanishes under an open connection).
        for (int stopped = 0; stopped < capturesMade; ++stopped) {
            if (!captureStops->wait(10s)) {
                ADD_FAILURE() << "a screen capture was never stopped";
                break;
            }
        }
        closeXDisplay(display);
        setenv("DISPLAY", sharedDisplay.c_str(), 1);
    }
    // Everything from this computer but the status, which needs a desktop,
    // and input, which the pointer test covers.
    ViewerSession::Services systemServices() {
        ViewerSession::Services services;
        services.macStatus = [](const std::function<void(const MacStatus&)>& use) { use(MacStatus{}); };
        services.makeInjector = [] { return std::shared_ptr<SessionInjector>(); };
        services.makeScreenSource = [this]() -> std::shared_ptr<FrameSource> {
            ++capturesMade;
            return std::make_shared<WatchedCapture>(captureStops);
        };
        return services;
    }

    // Decodes the viewer's video until a picture shows `wanted` at a quarter
    // of its width and height (away from the pointer, which sits in the
    // middle); counts the pictures decoded on the way.
    bool seeColour(TestViewer& viewer, TestDecoder& decoder, Colour wanted, int* decoded = nullptr) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            auto frame = viewer.readSealed(2s);
            if (!frame || frame->kind != Wire::Kind::video) continue;
            auto packet = VideoPacket::fromEncoded(frame->payload);
            if (!packet) return false;
            auto picture = decoder.decode(*packet);
            if (!picture) continue;
            if (decoded) ++*decoded;
            if (colourAt(*picture, picture->width / 4, picture->height / 4) == wanted) return true;
        }
        return false;
    }

    std::unique_ptr<PrivateXvfb> xvfb;
    std::string sharedDisplay;
    Display* display = nullptr;
    std::atomic<int> capturesMade{0};
    std::shared_ptr<Inbox<int>> captureStops = std::make_shared<Inbox<int>>();
};

TEST_F(ScreenStreamE2E, TheScreenStreamsAndItsChangesAreDecoded) {
    ColourWindow window(display);
    window.paint(0xFF0000);
    auto watching = connect(systemServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    viewer.sendControl(streamRequest(640, 640, 30));
    auto format = readUntil<StreamFormat>(viewer);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->width, 640);
    EXPECT_EQ(format->height, 400);
    EXPECT_EQ(format->pointWidth, 1280);
    ASSERT_TRUE(watching.session->display());
    EXPECT_EQ(watching.session->display()->id, format->displayID);
    EXPECT_FALSE(watching.session->showsTestPicture());

    TestDecoder decoder(VideoCodec::h264);
    ASSERT_TRUE(decoder.opened());
    int decoded = 0;
    EXPECT_TRUE(seeColour(viewer, decoder, Colour::red, &decoded))
        << "the red screen never arrived (" << decoded << " pictures decoded)";
    window.paint(0x0000FF);
    EXPECT_TRUE(seeColour(viewer, decoder, Colour::blue)) << "the change to blue never arrived";
}

TEST_F(ScreenStreamE2E, TheDisplayAskedForIsTheOneCaptured) {
    // Two monitors side by side: the left one on the screen's output, the
    // right one (the main display, listed first) on none.
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    ASSERT_TRUE(resources && resources->noutput > 0);
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    test::addMonitor(display, "VESTREL-LEFT", 0, 640, false, &output);
    test::addMonitor(display, "VESTREL-RIGHT", 640, 640, true, nullptr);
    XSync(display, False);
    ColourWindow window(display);
    window.paint(0x0000FF);
    window.paintLeftHalf(0xFF0000);

    auto watching = connect(systemServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    StreamRequest request = streamRequest(640, 800, 30);
    request.displayID = static_cast<uint32_t>(output);
    viewer.sendControl(request);
    auto format = readUntil<StreamFormat>(viewer);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->displayID, static_cast<uint32_t>(output));
    EXPECT_EQ(format->pointWidth, 640);

    TestDecoder decoder(VideoCodec::h264);
    ASSERT_TRUE(decoder.opened());
    EXPECT_TRUE(seeColour(viewer, decoder, Colour::red)) << "the left display (red) was never shown";
}

TEST_F(ScreenStreamE2E, SoundPacketsArriveFromTheSoundServer) {
    const char* pulse = std::getenv("PULSE_SERVER");
    if (!pulse || !*pulse) VESTREL_SKIP_WITHOUT_SERVICE("No sound server (PULSE_SERVER is not set)");
    auto watching = connect(systemServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    StreamRequest request = streamRequest(640, 640, 30);
    request.audio = true;
    viewer.sendControl(request);
    auto format = readUntil<StreamFormat>(viewer);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->audio, AudioCodec::pcm16);
    int packets = 0;
    const auto deadline = Clock::now() + 15s;
    while (packets < 3 && Clock::now() < deadline) {
        auto frame = viewer.readSealed(2s);
        if (!frame || frame->kind != Wire::Kind::audio) continue;
        auto packet = AudioPacket::fromEncoded(frame->payload);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->codec, AudioCodec::pcm16);
        EXPECT_GT(packet->frames, 0u);
        EXPECT_EQ(packet->data.size(), static_cast<size_t>(packet->frames) * 4) << "16-bit stereo";
        ++packets;
    }
    EXPECT_EQ(packets, 3);
}

}  // namespace
}  // namespace vestrel::test
