// The host's own windows never reach a viewer: a capture taken while the
// pairing panel is on the screen has the panel's rectangle filled with black,
// and the tray icon's own rectangle is black while the rest of the tray's
// panel it sits in is sent as the screen shows it.

#include "app/window_mask.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "app/menu_window.hpp"
#include "app/qt_pairing_panel.hpp"
#include "app/tray_icon.hpp"
#include "platform/screen_grabber.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "support/qt_private_display.hpp"
#include "support/required_service.hpp"
#include "support/tray_host.hpp"
#include "support/wait_for.hpp"
#include "support/x_desktop.hpp"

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

// What a capture of the whole screen shows, plain and through the mask.
struct TwoPictures {
    std::vector<uint32_t> plain, masked;
    int width = 0;
    uint32_t plainAt(int x, int y) const { return plain[y * width + x]; }
    uint32_t maskedAt(int x, int y) const { return masked[y * width + x]; }
};

std::optional<TwoPictures> captureBoth(ScreenGrabber& plain, ScreenGrabber& masked, const ScreenRect& screen) {
    TwoPictures both;
    both.width = screen.width;
    for (auto [grabber, out] : {std::pair{&plain, &both.plain}, std::pair{&masked, &both.masked}}) {
        auto picture = grabber->grab(screen, false);
        if (!picture) return std::nullopt;
        for (int y = 0; y < screen.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(picture->data + y * picture->stride);
            for (int x = 0; x < screen.width; ++x) out->push_back(row[x] & 0xFFFFFF);
        }
    }
    return both;
}

// The host's icon docked in a tray whose panel is wider than the icon: only
// the icon's own rectangle is black in captures, wherever the tray puts it.
TEST(WindowMask, TheTrayIconIsMaskedByItsOwnRectangleNotThePanelItSitsIn) {
    const std::string display = test::qtApplicationOnPrivateDisplay();
    if (display.empty()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    test::XDesktop desktop(display);
    ASSERT_TRUE(desktop.ok());
    test::TrayHost tray(display, 200);
    ASSERT_TRUE(tray.start() && test::waitFor([&] { return desktop.hasSystemTray(); }, std::chrono::seconds(10)))
        << "trayer could not run";
    test::ModelHarness harness;
    auto model = harness.makeModel();
    auto mask = std::make_shared<AppWindowMask>();
    MenuWindow menu(true);
    TrayIcon icon(model, menu);

    // The icon as the X server has it: this process's window inside the tray's.
    std::optional<test::XWindowInfo> docked, panel;
    auto readTheTray = [&] {
        docked.reset();
        panel.reset();
        const auto windows = desktop.viewableWindows();
        for (const auto& window : windows) {
            if (window.pid == ::getpid() && window.id != window.topLevel && window.width > 0) docked = window;
        }
        for (const auto& window : windows) {
            if (docked && window.id == docked->topLevel) panel = window;
        }
        return docked && panel;
    };
    auto maskHas = [&](const test::XWindowInfo& window) {
        const ScreenRect wanted{window.x, window.y, window.width, window.height};
        for (const ScreenRect& rect : mask->hiddenRectangles()) {
            if (std::tie(rect.x, rect.y, rect.width, rect.height) == std::tie(wanted.x, wanted.y, wanted.width, wanted.height))
                return true;
        }
        return false;
    };
    auto describe = [&] {
        std::string text = "icon " + std::to_string(docked->x) + "," + std::to_string(docked->y) + " " +
                           std::to_string(docked->width) + "x" + std::to_string(docked->height) + "; masked:";
        for (const ScreenRect& r : mask->hiddenRectangles())
            text += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                    std::to_string(r.height);
        return text;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return readTheTray(); }, 10000)) << "the icon never docked";
    ASSERT_GT(panel->width, docked->width + 40) << "the panel is wider than the icon";
    ASSERT_TRUE(QTest::qWaitFor([&] { return readTheTray() && maskHas(*docked); }, 10000)) << describe();

    auto plain = openX11ScreenGrabber();
    auto inner = openX11ScreenGrabber();
    ASSERT_TRUE(plain && inner) << (plain ? inner.error().message : plain.error().message);
    auto masked = maskedScreenGrabber(std::move(*inner), mask);
    auto monitors = (*plain)->monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const ScreenRect screen = monitors->front().rect;

    // Every pixel of the icon is black; every other pixel of the panel is
    // what the screen shows, and the panel shows more than black.
    auto checkThePanel = [&](const char* when) {
        auto pictures = captureBoth(**plain, *masked, screen);
        ASSERT_TRUE(pictures) << when;
        const QRect iconRect(docked->x, docked->y, docked->width, docked->height);
        int iconPixels = 0, notBlack = 0, changedBeside = 0, besideIcon = 0;
        for (int y = panel->y; y < panel->y + panel->height; ++y) {
            for (int x = panel->x; x < panel->x + panel->width; ++x) {
                if (iconRect.contains(x, y)) {
                    ++iconPixels;
                    if (pictures->maskedAt(x, y) != 0) ++notBlack;
                } else {
                    ++besideIcon;
                    if (pictures->maskedAt(x, y) != pictures->plainAt(x, y)) ++changedBeside;
                }
            }
        }
        EXPECT_EQ(iconPixels, docked->width * docked->height) << when;
        EXPECT_EQ(notBlack, 0) << when << ": pixels of the icon reach viewers";
        EXPECT_EQ(changedBeside, 0) << when << ": of " << besideIcon << " pixels of the panel beside the icon";
        // The panel's own pixels: a black panel would prove nothing.
        const int leftOfIcon = docked->x - 5;
        ASSERT_GE(leftOfIcon, panel->x) << when;
        EXPECT_NE(pictures->plainAt(leftOfIcon, docked->y + docked->height / 2), 0u) << when;
    };
    ASSERT_NO_FATAL_FAILURE(checkThePanel("docked"));

    // The tray moves the icon along its panel: the mask goes with it.
    const test::XWindowInfo before = *docked;
    desktop.moveWindowBy(docked->id, -60, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readTheTray() && docked->x == before.x - 60 && maskHas(*docked); }, 10000))
        << describe();
    ASSERT_NO_FATAL_FAILURE(checkThePanel("moved"));
}

}  // namespace
}  // namespace vestrel
