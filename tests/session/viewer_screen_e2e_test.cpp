// Viewer sessions on a real X server: the viewer's pointer moving the X
// pointer while control is allowed, and nothing moving once it isn't.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <thread>

#include "viewer_e2e_fixture.hpp"
#include "support/wait_for.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel::test {
namespace {

class ScreenE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "no X display (scripts/services/xvfb starts one)";
        display = openXDisplay("");
        if (!display) GTEST_SKIP() << "the X display can't be opened";
        ViewerSessionE2E::SetUp();
    }
    void TearDown() override {
        if (!display) return;
        ViewerSessionE2E::TearDown();
        closeXDisplay(display);
    }
    // The real computer: displays, capture and input of this X server.
    ViewerSession::Services screenServices() {
        ViewerSession::Services services;
        services.macStatus = [](const std::function<void(const MacStatus&)>& use) { use(MacStatus{}); };
        return services;
    }

    Display* display = nullptr;
};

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
    int x = -1, y = -1;
    waitFor(
        [&] {
            Window root, child;
            int winX, winY;
            unsigned mask;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY, &mask);
            return std::abs(x - wantX) <= 1 && std::abs(y - wantY) <= 1;
        },
        10s);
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

}  // namespace
}  // namespace vestrel::test
