// The menu window of the running application: the menu over the model, fresh
// on every show and sized to it (scrolling past the screen's height), a popup
// below the tray icon that a click elsewhere closes, and hidden from viewers
// like every window of the host.

#include <QLayout>
#include <QLineEdit>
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
#include "ui/agent_row_widgets.hpp"
#include "ui/labels.hpp"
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

    // A viewer connects while the menu is open: the window grows with it.
    const int before = window->height();
    harness.connect(*model, "Anna's iPad", "key-1")->streamDisplay("Built-in Display");
    harness.runMain();
    ASSERT_EQ(model->viewers().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->height() > before; }, 10000));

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


// The menu changes while it is open (the relay link saved: its editor
// closes and the relay's status changes): every row is laid out again at
// once, a run's three lines one under another, not on top of each other.
TEST_F(MenuWindowTest, ARunsRowKeepsItsLinesApartWhenTheRelayLinkIsSavedInTheOpenMenu) {
    if (!test::onXServer()) VESTREL_SKIP_WITHOUT_SERVICE("needs an X display (Xvfb)");
    model->start();
    harness.server->onState(ServerReady{51515});
    harness.runMain();
    model->setAgentsEnabled(true);
    model->saveAgentCommand({"1", "Echo", "/bin/echo", {}, "/tmp"});
    AgentRunRecord record;
    record.id = Uuid::random();
    record.startedAt = std::chrono::system_clock::now() - std::chrono::minutes(3);
    record.command = "Echo";
    record.device = "Ann's iPhone";
    record.instruction = "say hello";
    record.outcome = AgentFinish::Reason::exited;
    record.status = 0;
    harness.reportRun(*model, record);
    harness.runMain();
    // The menu in a window of its own, laid out as the tray's popup is: a
    // popup closes when another client of the shared X server takes the
    // pointer, and a closed menu is laid out again only at its next opening.
    auto app = makeApp(false);
    MenuWindow& menu = app->menu();
    menu.showBelow(QRect(100, 0, 24, 24));
    QWidget* window = menu.holder().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The row's lines as laid out: each inside the row, each below the one before.
    auto rowProblem = [&]() -> std::string {
        std::vector<QWidget*> rows;
        for (QWidget* row : menu.content()->findChildren<QWidget*>(QStringLiteral("agentRunRow"))) {
            if (dynamic_cast<AgentRunRow*>(row) && !row->isHidden()) rows.push_back(row);
        }
        if (rows.size() != 1) return std::to_string(rows.size()) + " run rows";
        QWidget* row = rows.front();
        if (row->height() < row->minimumSizeHint().height())
            return "the row is " + std::to_string(row->height()) + " high, needs " +
                   std::to_string(row->minimumSizeHint().height());
        int bottom = -1;
        for (const char* name : {"title", "instruction", "time"}) {
            auto* line = dynamic_cast<ElidedLabel*>(row->findChild<QWidget*>(QString::fromLatin1(name)));
            if (!line) return std::string("no ") + name;
            const QRect at = line->geometry();
            if (at.height() < line->minimumSizeHint().height() || at.top() < bottom || at.bottom() >= row->height())
                return std::string(name) + " at y " + std::to_string(at.top()) + " height " +
                       std::to_string(at.height()) + " (the line above ends at " + std::to_string(bottom) + ")";
            bottom = at.bottom();
        }
        return {};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowProblem().empty(); }, 5000)) << rowProblem();

    auto* toggle = menu.content()->findChild<QPushButton*>(QStringLiteral("relayToggle"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto* draft = menu.content()->findChild<QLineEdit*>(QStringLiteral("relayDraft"));
    ASSERT_TRUE(draft && QTest::qWaitFor([&] { return draft->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowProblem().empty(); }, 5000)) << "editor open: " << rowProblem();
    draft->setText(QStringLiteral("wss://relay.example.com/#key"));
    QTest::mouseClick(menu.content()->findChild<QPushButton*>(QStringLiteral("relaySave")), Qt::LeftButton);
    ASSERT_EQ(model->relayURL(), "wss://relay.example.com/#key");
    harness.runMain();

    QWidget* content = menu.content();
    auto fitted = [&] {
        return content->height() == content->layout()->totalHeightForWidth(content->width()) &&
               window->height() == content->height();
    };
    // Settled (the menu's own layout is left alone here: measuring it would
    // refresh what the menu itself should have).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !draft->isVisible() && window->height() == content->height(); }, 5000));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();

    // The relay answers: its status changes its lines, and the menu takes
    // the height its rows need now rather than squeezing them into the old.
    ASSERT_FALSE(harness.relayClients->made.empty());
    harness.relayClients->made.back()->onState(RelayState::failed(
        "The relay refused this Mac's room: it says the key is wrong. Check the link on the relay's page and set "
        "it up again."));
    harness.runMain();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fitted() && rowProblem().empty(); }, 5000))
        << "after the relay's answer: " << rowProblem() << "; the menu is " << content->height()
        << " high, its rows need " << content->layout()->totalHeightForWidth(content->width()) << "; the window is "
        << window->height() << " high" << (window->isVisible() ? "" : " and closed");
    menu.hide();
}

}  // namespace
}  // namespace vestrel
