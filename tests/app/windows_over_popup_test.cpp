// Windows that open while the tray's menu is open take the keyboard and the
// pointer at once: the agent command editor opened from the menu gets the
// typing and its first Escape, and the pairing panel that shows over the open
// menu takes the first click on Allow. Real clicks and keys (XTest) on an X
// server of the test's own, with a tray (trayer) the icon docks in.

#include <X11/keysym.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/fake_process_table.hpp"
#include "app/host_app.hpp"
#include "app/menu_window.hpp"
#include "app/qt_pairing_panel.hpp"
#include "app/tray_icon.hpp"
#include "support/model_harness.hpp"
#include "support/private_xvfb.hpp"
#include "support/qt_application.hpp"
#include "support/required_service.hpp"
#include "support/tray_host.hpp"
#include "support/wait_for.hpp"
#include "support/x_desktop.hpp"
#include "ui/agent_command_editor.hpp"

namespace vestrel {
namespace {

constexpr int kWaitMs = 10000;

// The display the application's windows go to: an X server of this test's
// own when the application isn't made yet (ctest runs each test alone), so
// the pointer and keyboard it drives are nobody else's.
std::string applicationDisplay() {
    static std::unique_ptr<test::PrivateXvfb> xvfb;
    if (!QCoreApplication::instance() && std::getenv("DISPLAY")) {
        xvfb = std::make_unique<test::PrivateXvfb>();
        if (!xvfb->name().empty()) {
            ::setenv("DISPLAY", xvfb->name().c_str(), 1);
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    test::qtApplication();
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

QPoint centreOnScreen(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

class WindowsOverThePopup : public ::testing::Test {
protected:
    void SetUp() override {
        display = applicationDisplay();
        if (!test::onXServer()) return;
        desktop = std::make_unique<test::XDesktop>(display);
        tray = std::make_unique<test::TrayHost>(display);
        model = harness.makeModel();
    }

    bool ready() { return desktop && desktop->ok(); }

    std::unique_ptr<HostApp> makeApp() {
        auto processes = std::make_shared<test::FakeProcessTable>();
        processes->selfEntry = ProcessEntry{500, 1000, "/opt/vestrel-host", 900, false};
        processes->processes = {processes->selfEntry};
        HostApp::Parts parts;
        parts.mainActor = std::make_shared<QtMainActor>();
        parts.scheduler = harness.scheduler;
        parts.processes = processes;
        parts.defaults = harness.defaults;
        parts.refreshDisplayNames = [] {};
        parts.model = model;
        parts.menu.quit = [] {};
        parts.menu.appVersion = "1.0";
        parts.menu.agents.panel = editorPanel;
        return std::make_unique<HostApp>(std::move(parts));
    }

    // Clicks the icon docked in the tray (this process's window inside the
    // tray's) where it is when the click comes: the tray moves it as it
    // makes room for it, so a place read earlier may be stale.
    void clickTheIcon(HostApp& app) {
        ASSERT_NE(app.tray(), nullptr) << "the tray was there at start";
        // Qt places the icon only once the tray embedded it; until then a
        // click may fall on a window not yet ready for it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QRect placed = app.tray()->icon().geometry();
                return !placed.isEmpty() && placed.topLeft() != QPoint(0, 0);
            },
            kWaitMs))
            << "Qt never saw the icon docked";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& window : desktop->viewableWindows()) {
                    if (window.pid == ::getpid() && window.id != window.topLevel && window.width > 0)
                        return desktop->clickWindow(window.id);
                }
                return false;
            },
            kWaitMs))
            << "the icon never showed in the tray";
    }

    // Opens the menu as its owner does: a click on the icon docked in the tray.
    void openTheMenuFromTheTray(HostApp& app) {
        ASSERT_NO_FATAL_FAILURE(clickTheIcon(app));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.menu().isVisible(); }, kWaitMs)) << "the menu never opened";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.menu().holder().window()));
        ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the menu is a popup";
    }

    std::string display;
    std::unique_ptr<test::XDesktop> desktop;
    std::unique_ptr<test::TrayHost> tray;
    test::ModelHarness harness;
    std::shared_ptr<HostModel> model;
    std::shared_ptr<AgentCommandPanel> editorPanel = std::make_shared<AgentCommandPanel>(nullptr);
};

TEST_F(WindowsOverThePopup, TheEditorOpenedFromTheMenuTakesTheTypingAndTheFirstEscape) {
    if (!ready()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    ASSERT_TRUE(tray->start() && test::waitFor([&] { return desktop->hasSystemTray(); }, std::chrono::milliseconds(kWaitMs)))
        << "trayer could not run";
    model->setAgentsEnabled(true);
    model->saveAgentCommand({"ID", "Tool", "/bin/true", {}, "/tmp"});
    auto app = makeApp();
    ASSERT_TRUE(app->menu().isPopup());
    ASSERT_NO_FATAL_FAILURE(openTheMenuFromTheTray(*app));

    auto* row = app->menu().content()->findChild<QWidget*>(QStringLiteral("agentCommandRow"));
    ASSERT_NE(row, nullptr);
    const QPoint rowAt = centreOnScreen(*row);
    desktop->click(rowAt.x(), rowAt.y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return editorPanel->isVisible(); }, kWaitMs)) << "the editor never opened";
    EXPECT_FALSE(app->menu().isVisible()) << "the menu closes for the editor";
    ASSERT_TRUE(QTest::qWaitFor([&] { return editorPanel->window()->isActiveWindow(); }, kWaitMs))
        << "the editor never became the active window";

    desktop->type("x2");
    auto* name = editorPanel->editor()->findChild<QLineEdit*>(QStringLiteral("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return name->text() == QStringLiteral("Toolx2"); }, kWaitMs))
        << "typed text reached the Name field as \"" << name->text().toStdString() << "\"";

    desktop->pressKey(XK_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editorPanel->isVisible(); }, kWaitMs)) << "Escape didn't cancel";
    ASSERT_EQ(model->agentCommands().size(), 1u);
    EXPECT_EQ(model->agentCommands()[0].name, "Tool") << "cancelled, nothing saved";
}

// With a viewer watching the screen (the icon shows it, the menu lists it),
// the owner's first click on the icon opens the menu.
TEST_F(WindowsOverThePopup, TheFirstClickOnTheIconOpensTheMenuWhileAViewerWatches) {
    if (!ready()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    ASSERT_TRUE(tray->start() && test::waitFor([&] { return desktop->hasSystemTray(); }, std::chrono::milliseconds(kWaitMs)))
        << "trayer could not run";
    auto app = makeApp();
    ASSERT_NE(app->tray(), nullptr);
    const std::string idle = app->tray()->shownSymbol();
    harness.connect(*model, "Ann's iPad", "key-1")->streamDisplay("Screen");
    harness.runMain();
    ASSERT_NE(app->tray()->shownSymbol(), idle) << "the icon shows the viewer";
    ASSERT_NO_FATAL_FAILURE(openTheMenuFromTheTray(*app));
    EXPECT_NE(app->menu().content()->findChild<QWidget*>(QStringLiteral("viewerRow")), nullptr);
}

// A click on the icon right after another there opens the menu, though Qt
// reports it as the second half of a double click: here the first click's
// menu was closed with Escape in between. (Every second click counts as one
// here, however slow the machine.)
TEST_F(WindowsOverThePopup, AClickOnTheIconRightAfterAnotherOpensTheMenu) {
    if (!ready()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    ASSERT_TRUE(tray->start() && test::waitFor([&] { return desktop->hasSystemTray(); }, std::chrono::milliseconds(kWaitMs)))
        << "trayer could not run";
    struct LongDoubleClicks {
        QStyleHints* hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        LongDoubleClicks() { hints->setMouseDoubleClickInterval(60000); }
        ~LongDoubleClicks() { hints->setMouseDoubleClickInterval(interval); }
    } longDoubleClicks;
    auto app = makeApp();
    ASSERT_NO_FATAL_FAILURE(openTheMenuFromTheTray(*app));
    desktop->pressKey(XK_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->menu().isVisible(); }, kWaitMs)) << "Escape didn't close the menu";
    EXPECT_NO_FATAL_FAILURE(openTheMenuFromTheTray(*app)) << "the second click";
}

// A tray that comes after start takes the menu as a popup under its icon;
// when it goes, the menu is a window again.
TEST_F(WindowsOverThePopup, TheMenuFollowsATrayThatComesAndGoes) {
    if (!ready()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    ASSERT_FALSE(desktop->hasSystemTray());
    // A tray an earlier test in this process ran is gone from the X server;
    // Qt learns so from its event queue.
    ASSERT_TRUE(QTest::qWaitFor([] { return !TrayIcon::desktopHasTray(); }, kWaitMs)) << "Qt still sees a tray";
    auto app = makeApp();
    app->finishLaunching();
    ASSERT_EQ(app->tray(), nullptr);
    EXPECT_FALSE(app->menu().isPopup());
    EXPECT_TRUE(app->menu().isVisible()) << "without a tray the menu is the host's window";

    ASSERT_TRUE(tray->start()) << "trayer could not run";
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->tray() != nullptr; }, kWaitMs)) << "the late tray was never followed";
    EXPECT_TRUE(app->menu().isPopup());
    EXPECT_FALSE(app->menu().isVisible()) << "the menu waits for a click on the icon";
    ASSERT_NO_FATAL_FAILURE(openTheMenuFromTheTray(*app));
    EXPECT_TRUE(app->menu().isVisible());

    tray->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->tray() == nullptr; }, kWaitMs)) << "the tray's end was never followed";
    EXPECT_FALSE(app->menu().isPopup());
    EXPECT_TRUE(app->menu().isVisible());
    app->quit();
}

// A pairing request that arrives while the menu is open, answered by a click
// on Allow (`allow`) or by Escape: the first answer counts.
class PairingOverThePopup : public WindowsOverThePopup, public ::testing::WithParamInterface<bool> {};

TEST_P(PairingOverThePopup, ThePanelTakesTheFirstAnswer) {
    if (!ready()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    const bool answerAllow = GetParam();
    ASSERT_TRUE(tray->start() && test::waitFor([&] { return desktop->hasSystemTray(); }, std::chrono::milliseconds(kWaitMs)))
        << "trayer could not run";
    auto app = makeApp();
    QtPairingPanel panel(harness.timers());
    ASSERT_NO_FATAL_FAILURE(openTheMenuFromTheTray(*app));

    std::optional<bool> decision;
    PeerInfo peer;
    peer.deviceID = Uuid::random();
    peer.name = "Ann's iPad";
    harness.askToPair(*model, Uuid::random(), peer, "123456", [&](bool allowed) { decision = allowed; });
    harness.runMain();
    ASSERT_TRUE(model->pairing());
    panel.show(model, *model->pairing());
    QWidget* window = panel.holder().window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, kWaitMs))
        << "the panel never became the active window";
    EXPECT_FALSE(app->menu().isVisible()) << "the menu closes for the panel";

    if (answerAllow) {
        auto* allow = window->findChild<QPushButton*>(QStringLiteral("allowButton"));
        ASSERT_NE(allow, nullptr);
        harness.advance(std::chrono::seconds(1));  // Allow arms a second after the panel shows
        ASSERT_TRUE(QTest::qWaitFor([&] { return allow->isEnabled(); }, kWaitMs)) << "Allow never armed";
        const QPoint at = centreOnScreen(*allow);
        desktop->click(at.x(), at.y());
    } else {
        desktop->pressKey(XK_Escape);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            harness.runMain();
            return decision.has_value();
        },
        kWaitMs))
        << "the first answer was lost";
    EXPECT_EQ(*decision, answerAllow);
    harness.runMain();
    panel.close();
}

INSTANTIATE_TEST_SUITE_P(AllowOrEscape, PairingOverThePopup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Allow" : "Escape"; });

}  // namespace
}  // namespace vestrel
