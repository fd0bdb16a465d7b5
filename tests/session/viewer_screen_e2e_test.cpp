// Viewer sessions on a real X server (and PulseAudio's null sink when one
// runs): the screen streamed and its changes decoded, the viewer's pointer
// moving the X pointer, and sound packets arriving.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <thread>

#include "video_decoding.hpp"
#include "viewer_e2e_fixture.hpp"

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
    void paint(unsigned long rgb) {
        XSetForeground(display_, gc_, rgb);
        XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }
    int width = 0;
    int height = 0;

private:
    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
};

class ScreenE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "no X display (scripts/services/xvfb starts one)";
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "the X display can't be opened";
        ViewerSessionE2E::SetUp();
    }
    void TearDown() override {
        if (!display) return;
        ViewerSessionE2E::TearDown();
        XCloseDisplay(display);
    }
    // The real computer: displays, capture and input of this X server.
    ViewerSession::Services screenServices() {
        ViewerSession::Services services;
        services.macStatus = [] { return MacStatus{}; };
        return services;
    }

    Display* display = nullptr;
};

TEST_F(ScreenE2E, TheScreenStreamsAndItsChangesAreDecoded) {
    ColourWindow window(display);
    window.paint(0xFF0000);
    auto watching = connect(screenServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    viewer.sendControl(streamRequest(640, 640, 30));
    auto format = readUntil<StreamFormat>(viewer);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->width, 640);
    ASSERT_TRUE(watching.session->display());
    EXPECT_FALSE(watching.session->showsTestPicture());

    TestDecoder decoder(VideoCodec::h264);
    // Waits until the decoded picture's centre is of the wanted colour.
    auto seeColour = [&](bool red) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            auto frame = viewer.readSealed(2s);
            if (!frame || frame->kind != Wire::Kind::video) continue;
            auto packet = VideoPacket::fromEncoded(frame->payload);
            if (!packet) return false;
            auto picture = decoder.decode(*packet);
            if (!picture) continue;
            const int x = picture->width / 2;
            const int y = picture->height / 2;
            const bool isRed = picture->crAt(x, y) > 200 && picture->cbAt(x, y) < 128;
            const bool isBlue = picture->cbAt(x, y) > 200 && picture->crAt(x, y) < 140;
            if (red ? isRed : isBlue) return true;
        }
        return false;
    };
    EXPECT_TRUE(seeColour(true)) << "the red screen never arrived";
    window.paint(0x0000FF);
    EXPECT_TRUE(seeColour(false)) << "the change to blue never arrived";
}

TEST_F(ScreenE2E, TheViewersPointerMovesTheXPointer) {
    flags->setCanControl(true);
    auto watching = connect(screenServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    viewer.sendControl(streamRequest(640, 640, 30));
    auto format = readUntil<StreamFormat>(viewer);
    ASSERT_TRUE(format);
    const auto streamed = watching.session->display();
    ASSERT_TRUE(streamed);

    viewer.sendInput(InputEvent::PointerAbsolute{0.25, 0.5});
    const int wantX = static_cast<int>(static_cast<double>(streamed->pixelWidth) * 0.25);
    const int wantY = static_cast<int>(static_cast<double>(streamed->pixelHeight) * 0.5);
    const auto deadline = Clock::now() + 10s;
    int x = -1, y = -1;
    while (Clock::now() < deadline) {
        Window root, child;
        int winX, winY;
        unsigned mask;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY, &mask);
        if (std::abs(x - wantX) <= 1 && std::abs(y - wantY) <= 1) break;
        std::this_thread::sleep_for(20ms);  // polling the X server for the pointer's arrival
    }
    EXPECT_NEAR(x, wantX, 1);
    EXPECT_NEAR(y, wantY, 1);

    // Control withdrawn: the viewer's input no longer moves anything.
    flags->setCanControl(false);
    viewer.sendInput(InputEvent::PointerAbsolute{0.75, 0.75});
    viewer.sendControl(ControlMessage::Ping{1});
    ASSERT_TRUE(readUntil<ControlMessage::Pong>(viewer));  // the input before the ping was handled
    Window root, child;
    int winX, winY;
    unsigned mask;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY, &mask);
    EXPECT_NEAR(x, wantX, 1);
}

TEST_F(ScreenE2E, SoundPacketsArriveFromTheSoundServer) {
    const char* pulse = std::getenv("PULSE_SERVER");
    if (!pulse || !*pulse) GTEST_SKIP() << "no sound server (scripts/services/pulseaudio starts one)";
    auto watching = connect(screenServices());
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
        EXPECT_EQ(packet->data.size(), static_cast<size_t>(packet->frames) * 4) << "16-bit stereo";
        ++packets;
    }
    EXPECT_EQ(packets, 3);
}

}  // namespace
}  // namespace vestrel::test
