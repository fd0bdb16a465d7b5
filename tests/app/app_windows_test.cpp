// The application's windows and its launch, on a real X server where there is
// one: the pairing panel, the welcome window, the menu window's placement,
// the tray icon's picture, and the launch around the single-instance rule.

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/fake_process_table.hpp"
#include "app/host_app.hpp"
#include "app/menu_window.hpp"
#include "app/qt_pairing_panel.hpp"
#include "app/single_instance.hpp"
#include "app/tray_icon.hpp"
#include "app/welcome_window.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/pairing_request_view.hpp"
#include "ui/welcome_view.hpp"

namespace vestrel {
namespace {

class AppWindows : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        model = harness.makeModel();
    }

    void pairingRequest(const std::string& name) {
        PeerInfo peer;
        peer.deviceID = Uuid::random();
        peer.name = name;
        harness.askToPair(*model, Uuid::random(), peer, "123456", [](bool) {});
    }

    test::ModelHarness harness;
    std::shared_ptr<HostModel> model;
};

TEST_F(AppWindows, PairingPanelFloatsAndGetsAFreshViewOnEveryShow) {
    QtPairingPanel panel(harness.timers());
    pairingRequest("First");
    panel.show(model, *model->pairing());
    QWidget* window = panel.holder().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint)) << "the owner answers; the panel has no close button";
    auto* first = dynamic_cast<PairingRequestView*>(panel.holder().content());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 400);

    panel.close();
    EXPECT_FALSE(window->isVisible());
    pairingRequest("Second");
    panel.show(model, *model->pairing());
    EXPECT_EQ(panel.holder().window(), window) << "hidden, never destroyed";
    auto* second = dynamic_cast<PairingRequestView*>(panel.holder().content());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->armed().has_value());
}

TEST_F(AppWindows, WelcomeShowsUnlessCompletedWithBothPermissions) {
    for (int bits = 0; bits < 8; ++bits) {
        const bool didWelcome = bits & 1, record = bits & 2, control = bits & 4;
        EXPECT_EQ(shouldShowWelcome(didWelcome, record, control), !(didWelcome && record && control)) << bits;
    }
    EXPECT_TRUE(initialStartsWithMac(false, false)) << "first launch: on";
    EXPECT_FALSE(initialStartsWithMac(false, true));
    EXPECT_TRUE(initialStartsWithMac(true, true));
    EXPECT_TRUE(initialStartsWithMac(true, false));
}

TEST_F(AppWindows, WelcomeWindowDoneRecordsTheWelcomeAndHides) {
    WelcomeWindow welcome(harness.defaults, {}, harness.timers());
    welcome.show(model);
    QWidget* window = welcome.holder().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* view = dynamic_cast<WelcomeView*>(welcome.holder().content());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->startsWithMac()) << "never welcomed: start with this Mac is on";

    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(harness.defaults->boolValue("didWelcome"));
    EXPECT_FALSE(window->isVisible());

    welcome.show(model);
    EXPECT_EQ(welcome.holder().window(), window);
    auto* again = dynamic_cast<WelcomeView*>(welcome.holder().content());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, view);
    EXPECT_EQ(again->startsWithMac(), model->opensAtLogin());
}

TEST_F(AppWindows, MenuWindowOpensBelowTheIconAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(340, 500);
    struct Case {
        QRect anchor;
        QPoint position;
    };
    const std::vector<Case> cases = {
        {QRect(1000, 0, 24, 24), QPoint(842, 24)},     // a top tray: centred below the icon
        {QRect(1900, 0, 20, 20), QPoint(1580, 20)},    // near the right edge: kept on the screen
        {QRect(2, 0, 20, 20), QPoint(0, 20)},          // near the left edge
        {QRect(1000, 1056, 24, 24), QPoint(842, 556)}, // a bottom tray: above the icon
        {QRect(700, 300, 1, 1), QPoint(530, 301)},     // no tray geometry: at the pointer
    };
    for (const auto& c : cases) EXPECT_EQ(MenuWindow::popupPosition(c.anchor, size, screen), c.position) << c.anchor.x();
}

TEST_F(AppWindows, TrayIconShowsTheModelsSymbolAndFollowsTheViewers) {
    MenuWindow menu(true);
    TrayIcon tray(model, menu);
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Vestrel Host"));
    EXPECT_EQ(tray.shownSymbol(), "macmini");
    EXPECT_FALSE(tray.icon().icon().isNull());
    harness.connect(*model, "Phone", "key-1");
    harness.runMain();
    EXPECT_EQ(model->menuSymbol(), tray.shownSymbol());
}

// The launch: with no older copy the model starts at once and the welcome
// shows on first launch; with one, only after it has gone.
TEST_F(AppWindows, LaunchStartsTheModelOnceOlderCopiesAreGone) {
    auto processes = std::make_shared<test::FakeProcessTable>();
    processes->selfEntry = ProcessEntry{500, 1000, "/opt/vestrel-host", 900, false};
    processes->processes = {processes->selfEntry, ProcessEntry{400, 1000, "/opt/vestrel-host", 100, false}};
    processes->endsAfterPolls = {{400, 2}};
    HostApp::Parts parts;
    parts.mainActor = harness.mainActor;
    parts.scheduler = harness.scheduler;
    parts.processes = processes;
    parts.defaults = harness.defaults;
    parts.model = model;
    parts.desktopHasTray = [] { return false; };
    HostApp app(parts);

    app.finishLaunching();
    EXPECT_EQ(processes->asked, (std::vector<pid_t>{400}));
    EXPECT_FALSE(app.modelStarted()) << "the older copy is still running";
    EXPECT_TRUE(app.menu().isVisible()) << "without a tray the menu window shows at start";
    harness.advance(OlderCopiesWait::pollInterval);
    EXPECT_FALSE(app.modelStarted()) << "still running after one wait";
    harness.advance(OlderCopiesWait::pollInterval);
    ASSERT_TRUE(app.modelStarted());
    ASSERT_NE(app.welcome().holder().window(), nullptr);
    EXPECT_TRUE(app.welcome().holder().window()->isVisible()) << "never welcomed";

    // Welcomed, both permissions: a later launch opens no window but the menu's.
    auto later = harness.makeModel();
    harness.defaults->set("didWelcome", true);
    processes->processes = {processes->selfEntry};
    parts.model = later;
    HostApp second(parts);
    second.finishLaunching();
    EXPECT_TRUE(second.modelStarted());
    EXPECT_EQ(second.welcome().holder().window(), nullptr);
}

// Quitting stops what makes work on the worker threads before anything
// waits: the computer's readings (one in flight would start no other), the
// path monitor and the heartbeat, ahead of the listener's stop. The threads
// are joined after the quit, so they wait for nothing new.
TEST_F(AppWindows, QuittingStopsWhatMakesWorkBeforeItWaitsForAnything) {
    model->start();
    harness.runMain();
    HostApp::Parts parts;
    parts.mainActor = harness.mainActor;
    parts.scheduler = harness.scheduler;
    parts.defaults = harness.defaults;
    parts.model = model;
    parts.desktopHasTray = [] { return false; };
    bool stoppedBeforeTheListener = false;
    parts.stopServing = [&] {
        stoppedBeforeTheListener = harness.facts->stopped && harness.pathMonitor->stopped();
    };
    HostApp app(parts);

    app.quit();
    EXPECT_TRUE(stoppedBeforeTheListener);
    const auto requests = harness.facts->requests.size();
    harness.advance(HostModel::kHeartbeatInterval * 3);
    EXPECT_EQ(harness.facts->requests.size(), requests) << "the heartbeat still asks for readings";
}

}  // namespace
}  // namespace vestrel
