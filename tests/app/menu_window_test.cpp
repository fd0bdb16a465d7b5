// The menu window of the running application: the menu over the model, fresh
// on every show and sized to it (scrolling past the screen's height), a popup
// below the tray icon that a click elsewhere closes, and hidden from viewers
// like every window of the host.

#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/fake_process_table.hpp"
#include "app/host_app.hpp"
#include "app/menu_window.hpp"
#include "app/window_mask.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "support/required_service.hpp"
#include "ui/menu_content.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

class MenuWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        model = harness.makeModel();
    }

    std::unique_ptr<HostApp> makeApp(bool tray) {
        auto processes = std::make_shared<test::FakeProcessTable>();
        processes->selfEntry = ProcessEntry{500, 1000, "/opt/vestrel-host", 900, false};
        processes->processes = {processes->selfEntry};
        HostApp::Parts parts;
        parts.mainActor = harness.mainActor;
        parts.scheduler = harness.scheduler;
        parts.processes = processes;
        parts.defaults = harness.defaults;
        parts.model = model;
        parts.desktopHasTray = [tray] { return tray; };
        parts.menu.quit = [this] { ++quits; };
        parts.menu.appVersion = "1.0";
        return std::make_unique<HostApp>(std::move(parts));
    }

    test::ModelHarness harness;
    std::shared_ptr<HostModel> model;
    int quits = 0;
};

TEST_F(MenuWindowTest, WithoutATrayTheMenuShowsAtStartSizedToTheModelsMenuAndHiddenFromViewers) {
    auto mask = std::make_shared<AppWindowMask>();
    auto app = makeApp(false);
    app->finishLaunching();
    MenuWindow& menu = app->menu();
    ASSERT_TRUE(menu.isVisible());
    EXPECT_FALSE(menu.isPopup());
    auto* content = dynamic_cast<MenuContent*>(menu.content());
    ASSERT_NE(content, nullptr) << "the window shows the menu, not an empty panel";
    QWidget* window = menu.holder().window();
    EXPECT_EQ(window->width(), Metrics::menuWidth);
    EXPECT_EQ(window->height(), content->height());

    // A viewer connects while the menu is open: the window grows with it.
    const int before = window->height();
    harness.connect(*model, "Anna's iPad", "key-1")->streamDisplay("Built-in Display");
    harness.runMain();
    ASSERT_EQ(model->viewers().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() > before; }, 10000));
    EXPECT_EQ(window->height(), content->height());

    const QRect frame = window->frameGeometry();
    const auto hidden = mask->hiddenRectangles();
    EXPECT_TRUE(std::any_of(hidden.begin(), hidden.end(), [&](const ScreenRect& r) {
        return QRect(r.x, r.y, r.width, r.height).contains(frame);
    })) << "the menu window is blacked out of what viewers see";

    auto* quit = content->findChild<QPushButton*>(QStringLiteral("quit"));
    ASSERT_NE(quit, nullptr);
    QTest::mouseClick(quit, Qt::LeftButton);
    EXPECT_EQ(quits, 1) << "Quit takes the application's quit path";
}

TEST_F(MenuWindowTest, TheTrayMenuIsAPopupBelowTheIconThatAClickElsewhereClosesAndReopensFresh) {
    if (!test::onXServer()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    auto app = makeApp(true);
    MenuWindow& menu = app->menu();
    EXPECT_TRUE(menu.isPopup());
    QWidget elsewhere;
    elsewhere.setGeometry(700, 500, 200, 200);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));

    menu.showBelow(QRect(100, 0, 24, 24));
    QWidget* window = menu.holder().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(window->geometry().top(), 24) << "right below the icon";
    QWidget* first = menu.content();
    ASSERT_NE(dynamic_cast<MenuContent*>(first), nullptr);

    // Through the window, as the window system delivers it: a click sent to the
    // widget itself would bypass the application's popup handling.
    QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.isVisible(); }, 10000));

    menu.showBelow(QRect(100, 0, 24, 24));
    ASSERT_TRUE(menu.isVisible());
    EXPECT_NE(menu.content(), first) << "every opening builds the menu anew";
    menu.hide();
}

// Each opening makes the menu current: it asks the computer's status for
// fresh permissions, then for a readiness check; both are answered off the
// main actor and shown when they come.
TEST_F(MenuWindowTest, EveryOpeningAsksForThePermissionsThenForReadiness) {
    auto app = makeApp(true);
    MenuWindow& menu = app->menu();
    std::vector<std::string> told;
    using P = HostModel::Property;
    auto permissions = model->observe(P::canRecordScreen, [&] { told.push_back("permissions"); });
    auto readiness = model->observe(P::checkingReadiness, [&] {
        if (model->checkingReadiness()) told.push_back("readiness");
    });
    harness.facts->holdProbes = true;
    harness.facts->requests.clear();

    harness.facts->recordScreen = false;  // the owner withdrew consent since the last look
    menu.showBelow(QRect(100, 0, 24, 24));
    EXPECT_EQ(harness.facts->requests, (std::vector<std::string>{"refresh", "readiness"}));
    EXPECT_EQ(told, std::vector<std::string>{"readiness"}) << "nothing read on the main actor";
    harness.runMain();
    EXPECT_EQ(told, (std::vector<std::string>{"readiness", "permissions"}));
    EXPECT_FALSE(model->canRecordScreen());
    auto* needsOK = menu.content()->findChild<QWidget*>(QStringLiteral("needsYourOK"));
    ASSERT_NE(needsOK, nullptr);
    EXPECT_FALSE(needsOK->isHidden()) << "the missing permission shows once read";
    harness.facts->finishProbes();
    harness.runMain();
    EXPECT_FALSE(model->checkingReadiness());
    menu.hide();

    told.clear();
    harness.facts->requests.clear();
    harness.facts->recordScreen = true;
    menu.showBelow(QRect(100, 0, 24, 24));
    EXPECT_EQ(harness.facts->requests, (std::vector<std::string>{"refresh", "readiness"}))
        << "the second opening asks again";
    harness.runMain();
    EXPECT_EQ(told, (std::vector<std::string>{"readiness", "permissions"}));
    harness.facts->finishProbes();
    harness.runMain();
    menu.hide();
}

TEST_F(MenuWindowTest, ContentTallerThanTheScreenScrollsInsideAWindowThatFitsIt) {
    MenuWindow menu(false);
    menu.makeContent = [] {
        auto* tall = new QWidget;
        tall->setFixedSize(Metrics::menuWidth, 5000);
        return tall;
    };
    menu.showWindow();
    QWidget* window = menu.holder().window();
    ASSERT_NE(window, nullptr);
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->height(), screen.height());
    EXPECT_TRUE(screen.contains(window->geometry()));
    auto* scroller = window->findChild<QScrollArea*>(QStringLiteral("menuScroller"));
    ASSERT_NE(scroller, nullptr);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0) << "the rest of the menu is a scroll away";
    EXPECT_GE(scroller->viewport()->width(), Metrics::menuWidth) << "the scroll bar takes no width from the menu";
    menu.hide();
}

}  // namespace
}  // namespace vestrel
