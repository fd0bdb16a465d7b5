/*
 * Checks the welcome window: its permission steps, the "Done" button with its login item choice,
 * and the refresh while it is on screen. The harness holds the facts of a pretend computer;
 * makeView builds a model and a view on top of them and counts the callbacks. Facts are normally
 * set before makeView, and changed afterwards only to test the refresh. Time moves when a test
 * advances the harness, so the interval can be checked to the millisecond.
 */
#include "ui/welcome_view.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/labels.hpp"
#include "ui/symbol_badge.hpp"

namespace vestrel {
namespace {

constexpr auto testInterval = std::chrono::milliseconds(40);

class WelcomeViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }

    // Makes a fresh model each time, so a loop over cases can change the facts and call this
    // again. The callbacks capture the fixture and only count, so no system prompt opens.
    std::unique_ptr<WelcomeView> makeView(bool startsWithMac) {
        model = harness.makeModel();
        WelcomeView::PermissionRequests requests;
        requests.screenRecording = [this] { ++screenRequests; };
        requests.accessibility = [this] { ++controlRequests; };
        auto view = std::make_unique<WelcomeView>(model, startsWithMac, [this] { ++dones; }, requests,
                                                  harness.timers(), nullptr, testInterval);
        view->show();
        return view;
    }

    // Goes through the row first, because the badges of all steps share one object name and a
    // search from the view couldn't tell them apart. Null if the row is missing.
    static SymbolBadge* badge(WelcomeView& view, int step) {
        auto* row = view.findChild<QWidget*>(QStringLiteral("welcomeStep%1").arg(step));
        return row ? row->findChild<SymbolBadge*>(QStringLiteral("stepBadge")) : nullptr;
    }
    static QPushButton* allow(WelcomeView& view, int step) {
        return view.findChild<QPushButton*>(QStringLiteral("allowStep%1").arg(step));
    }
    // Asks about visibility relative to the view, so the answer doesn't depend on the window
    // itself being shown. A step without a button counts as not showing one.
    static bool showsAllow(WelcomeView& view, int step) {
        QPushButton* button = allow(view, step);
        return button && button->isVisibleTo(&view);
    }

    // Declared before the model, so it is destroyed after it.
    test::ModelHarness harness;
    std::shared_ptr<HostModel> model;
    int dones = 0, screenRequests = 0, controlRequests = 0;
};

TEST_F(WelcomeViewTest, StepsFollowThePermissions) {
    struct Case {
        bool record, control;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        harness.facts->recordScreen = c.record;
        harness.facts->control = c.control;
        auto view = makeView(true);
        // A badge shows either a check or its number: granting a permission sets the symbol and
        // empties the text.
        EXPECT_EQ(badge(*view, 1)->symbol(), c.record ? "checkmark" : "");
        EXPECT_EQ(badge(*view, 1)->text(), c.record ? QString() : QStringLiteral("1"));
        EXPECT_EQ(showsAllow(*view, 1), !c.record);
        EXPECT_EQ(badge(*view, 2)->symbol(), c.control ? "checkmark" : "");
        EXPECT_EQ(showsAllow(*view, 2), !c.control);
        // The step on the phone is never done and has no button.
        EXPECT_EQ(badge(*view, 3)->text(), QStringLiteral("3"));
        EXPECT_EQ(allow(*view, 3), nullptr);
    }
}

TEST_F(WelcomeViewTest, HeaderNamesThisMacAndAllowAsksForThatPermission) {
    harness.facts->recordScreen = false;
    harness.facts->control = false;
    // The angle brackets must reach the intro unchanged, neither dropped as markup nor escaped.
    harness.facts->name = std::string("Studio <Mac>");
    auto view = makeView(true);
    EXPECT_EQ(view->findChild<PlainLabel*>(QStringLiteral("welcomeIntro"))->text(),
              QStringLiteral("Vestrel Host lets your iPhone, iPad and vUduda Rez show and control Studio <Mac>."));
    EXPECT_EQ(view->findChild<SymbolBadge*>(QStringLiteral("macSymbol"))->symbol(), "macmini");
    // The counts are compared after each click to show that one step's button doesn't trigger the
    // other request.
    QTest::mouseClick(allow(*view, 1), Qt::LeftButton);
    EXPECT_EQ(screenRequests, 1);
    EXPECT_EQ(controlRequests, 0);
    QTest::mouseClick(allow(*view, 2), Qt::LeftButton);
    EXPECT_EQ(controlRequests, 1);
    EXPECT_EQ(dones, 0);
}

// "Done" touches the login item only when the choice differs from it.
TEST_F(WelcomeViewTest, DoneChangesTheLoginItemOnlyWhenTheChoiceDiffers) {
    struct Case {
        bool opensAtLogin;  // before
        bool startsWithMac;  // the window's first value
        bool click;          // the owner flips the checkbox
        std::vector<bool> calls;
    };
    const std::vector<Case> cases = {
        {false, true, false, {true}},   // first launch: on, so the item is made
        {true, true, false, {}},        // same as the item: untouched
        {false, false, false, {}},
        {true, true, true, {false}},    // unticked: the item is removed
        {false, true, true, {}},        // ticked off again before Done
    };
    // The harness outlives the loop, so recorded calls and the counter are reset; otherwise one
    // case would see the calls of the case before.
    for (const auto& c : cases) {
        harness.facts->loginItem = c.opensAtLogin ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        harness.facts->openAtLoginCalls.clear();
        dones = 0;
        auto view = makeView(c.startsWithMac);
        auto* box = view->findChild<QCheckBox*>(QStringLiteral("startsWithMac"));
        EXPECT_EQ(box->isChecked(), c.startsWithMac);
        // Aims at the box near the left edge. A check box reacts only on its indicator and label,
        // so a click in the centre of a wide one could miss.
        if (c.click) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("doneButton")), Qt::LeftButton);
        // In the last case the box starts ticked and the click clears it. That matches the missing
        // login item, so the list stays empty.
        EXPECT_EQ(harness.facts->openAtLoginCalls, c.calls) << c.opensAtLogin << c.startsWithMac << c.click;
        // "Done" reports exactly once per press, whether or not the login item had to change.
        EXPECT_EQ(dones, 1);
    }
}

TEST_F(WelcomeViewTest, ReturnFinishesAndClosingOtherwiseDoesNothing) {
    auto view = makeView(false);
    view->close();  // the window's own close: not "Done"
    EXPECT_EQ(dones, 0);
    EXPECT_FALSE(view->refreshing()) << "the refresh runs only while the view is on screen";
    view->show();
    EXPECT_TRUE(view->refreshing());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(dones, 1);
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried. The
    // second press still counts, because finishing doesn't close the view by itself here.
    QTest::keyClick(view.get(), Qt::Key_Enter);
    EXPECT_EQ(dones, 2);
    EXPECT_TRUE(harness.facts->openAtLoginCalls.empty());
}

// While shown, the permissions are read again every interval: a permission
// granted elsewhere turns its step into a check by itself. Enabled once the
// model's permission refresh reads the computer's facts.
TEST_F(WelcomeViewTest, AGrantedPermissionTurnsIntoACheckWhileShown) {
    harness.facts->recordScreen = false;
    harness.facts->control = false;
    auto view = makeView(true);
    ASSERT_TRUE(showsAllow(*view, 1));
    harness.facts->recordScreen = true;
    // Stops 1 ms short, at 39 of 40 ms, to prove the new fact isn't read early; the next advance
    // completes the interval.
    harness.advance(testInterval - std::chrono::milliseconds(1));
    harness.runMain();
    EXPECT_TRUE(showsAllow(*view, 1)) << "read again only when the interval is over";
    harness.advance(std::chrono::milliseconds(1));
    // The result may need several rounds of queued work, so each round runs the harness's main
    // queue and looks again, for at most 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        harness.runMain();
        return badge(*view, 1)->symbol() == "checkmark";
    }, 5000));
    EXPECT_FALSE(showsAllow(*view, 1));
    // The second permission was never granted, so its button must survive the refresh.
    EXPECT_TRUE(showsAllow(*view, 2));
}

}  // namespace
}  // namespace vestrel
