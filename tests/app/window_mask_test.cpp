// The host's own windows never reach a viewer: a capture taken while the
// pairing panel is on the screen has the panel's rectangle filled with black.

#include "app/window_mask.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/qt_pairing_panel.hpp"
#include "platform/screen_grabber.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "support/required_service.hpp"

namespace vestrel {
namespace {

struct Pixel {
    int b, g, r;
    bool black() const { return b == 0 && g == 0 && r == 0; }
};

Pixel pixelAt(ScreenGrabber& grabber, const ScreenRect& screen, QPoint point) {
    auto picture = grabber.grab(screen, false);
    if (!picture) return {-1, -1, -1};
    const uint8_t* p = picture->data + (point.y() - screen.y) * picture->stride + (point.x() - screen.x) * 4;
    return {p[0], p[1], p[2]};
}

TEST(WindowMask, ACaptureWhileThePairingPanelShowsHasItsRectangleBlack) {
    test::qtApplication();
    if (!test::onXServer()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    test::ModelHarness harness;
    auto model = harness.makeModel();
    auto mask = std::make_shared<AppWindowMask>();
    QtPairingPanel panel(harness.timers());
    PeerInfo peer;
    peer.deviceID = Uuid::random();
    peer.name = "Somebody's iPad";
    harness.askToPair(*model, Uuid::random(), peer, "424242", [](bool) {});
    panel.show(model, *model->pairing());
    QWidget* window = panel.holder().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    auto plain = openX11ScreenGrabber();
    auto inner = openX11ScreenGrabber();
    ASSERT_TRUE(plain && inner) << (plain ? inner.error().message : plain.error().message);
    auto masked = maskedScreenGrabber(std::move(*inner), mask);
    auto monitors = (*plain)->monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    ScreenRect screen = monitors->front().rect;
    for (const auto& monitor : *monitors) {
        const QRect rect(monitor.rect.x, monitor.rect.y, monitor.rect.width, monitor.rect.height);
        if (rect.contains(window->frameGeometry())) screen = monitor.rect;
    }

    const QRect frame = window->frameGeometry();
    const std::vector<QPoint> inside = {frame.center(), frame.topLeft(), frame.bottomRight(),
                                        frame.topLeft() + QPoint(frame.width() / 2, 30)};
    // Wait until the panel is really on the screen (painted by the X server).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pixelAt(**plain, screen, frame.center()).black(); }, 5000));

    for (const QPoint& point : inside) EXPECT_TRUE(pixelAt(*masked, screen, point).black()) << point.x() << "," << point.y();
    // Outside the panel the picture is what the screen shows.
    const QPoint outside = frame.topLeft() - QPoint(5, 5);
    if (outside.x() >= screen.x && outside.y() >= screen.y) {
        const Pixel seen = pixelAt(**plain, screen, outside);
        const Pixel sent = pixelAt(*masked, screen, outside);
        EXPECT_EQ(std::tie(seen.b, seen.g, seen.r), std::tie(sent.b, sent.g, sent.r));
    }

    panel.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(mask->hiddenRectangles().empty()) << "a hidden window is shown again in captures";
}

}  // namespace
}  // namespace vestrel
