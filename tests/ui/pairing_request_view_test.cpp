/*
 * Tests the view that asks the owner whether a device may pair, with simulated clicks and key
 * presses and a model on test doubles. A request goes from the harness into the model; the view
 * shows it, and the owner's answer comes back through the request's callback, where the fixture
 * records it. An allowed request stays pending until storeKey() has run: success clears it,
 * failure turns the view into an error that has to be closed. Time is the harness's clock, so the
 * delay before Allow works is stepped exactly and without sleeping.
 */
#include "ui/pairing_request_view.hpp"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/labels.hpp"
#include "ui/symbol_badge.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// The view is held by each test, not here, so it is destroyed before the model and the harness
// with its timers.
class PairingRequestViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        model = harness.makeModel();
    }

    // A request from the device, as the handshake makes it; its answers are recorded.
    Uuid request(const std::string& name, const std::string& code, DevicePlatform platform = DevicePlatform::iPhone) {
        PeerInfo peer;
        peer.deviceID = Uuid::random();
        peer.name = name;
        peer.platform = platform;
        asked = peer;
        const Uuid id = Uuid::random();
        // The callback carries the id of its own request, so the list tells which request was
        // answered and not just how; with two requests the order of the answers shows too.
        harness.askToPair(*model, id, peer, code, [this, id](bool allow) { answers.emplace_back(id, allow); });
        return id;
    }

    // The view as the panel makes it, with the model's pending request.
    std::unique_ptr<PairingRequestView> showView() {
        auto view = std::make_unique<PairingRequestView>(model, *model->pairing(), harness.timers());
        view->show();
        return view;
    }
    // Moves the clock by the arming delay (less a step when asked), running what fell due.
    void wait(std::chrono::milliseconds time) { harness.advance(time); }

    template <class T>
    static T* child(QWidget& view, const char* name) {
        T* found = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::ModelHarness harness;
    std::shared_ptr<HostModel> model;
    PeerInfo asked;  // the device that asked last
    std::vector<std::pair<Uuid, bool>> answers;
};

TEST_F(PairingRequestViewTest, ShowsTheRequestAndAllowOnlyAfterASecondOnScreen) {
    const Uuid id = request("Anna's iPhone", "123456");
    auto view = showView();
    auto* allow = child<QPushButton>(*view, "allowButton");
    EXPECT_EQ(child<PlainLabel>(*view, "pairingTitle")->text(), QStringLiteral("\u201CAnna's iPhone\u201D wants to use this Mac"));
    EXPECT_EQ(child<PlainLabel>(*view, "pairingCode")->text(), QStringLiteral("123 456"));
    EXPECT_EQ(child<PlainLabel>(*view, "pairingSubtitle")->text(),
              QStringLiteral("Allow it only if the same code is showing on it."));
    EXPECT_EQ(child<QPushButton>(*view, "dontAllowButton")->text(), QStringLiteral("Don't Allow"));
    EXPECT_EQ(allow->text(), QStringLiteral("Allow"));

    EXPECT_FALSE(allow->isEnabled());
    QTest::mouseClick(allow, Qt::LeftButton);  // too early: nothing
    // One millisecond short of the delay and then the last one, so both sides of the limit are
    // checked: off at armDelay - 1 ms, on at armDelay.
    wait(PairingRequestView::armDelay - 1ms);
    EXPECT_FALSE(allow->isEnabled());
    QTest::mouseClick(allow, Qt::LeftButton);  // still too early
    EXPECT_TRUE(answers.empty());

    wait(1ms);
    ASSERT_TRUE(allow->isEnabled());
    EXPECT_EQ(view->armed(), std::optional<Uuid>(id));
    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(id, true));
    // Allow alone doesn't finish the pairing. The request leaves the model once the key is stored.
    ASSERT_TRUE(harness.storeKey(asked));
    EXPECT_FALSE(model->pairing().has_value());
}

// After Allow both buttons are off while the key is stored; a key that can't
// be stored turns the panel into the failure and its cause, which stays until
// the owner presses OK.
TEST_F(PairingRequestViewTest, AKeyThatCantBeStoredSaysWhyUntilTheOwnerPressesOK) {
    request("Anna's iPhone", "123456");
    auto view = showView();
    auto* allow = child<QPushButton>(*view, "allowButton");
    auto* deny = child<QPushButton>(*view, "dontAllowButton");
    auto* ok = child<QPushButton>(*view, "okButton");
    // isVisibleTo() asks whether the button would show if the view did, so the result doesn't
    // depend on the window being on screen.
    EXPECT_FALSE(ok->isVisibleTo(view.get()));
    wait(PairingRequestView::armDelay);
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_FALSE(deny->isEnabled());
    // With the answer given, neither the other button nor Escape may send a second, contradictory
    // one.
    QTest::mouseClick(deny, Qt::LeftButton);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(answers.size(), 1u) << "one answer only";

    // Has to come before storeKey(), which then fails with ENOSPC; that code ends up as the words
    // about a full disk.
    harness.keyRing->failIssuing(Error{"No space left on device.", ENOSPC});
    EXPECT_FALSE(harness.storeKey(asked));
    EXPECT_EQ(child<PlainLabel>(*view, "pairingTitle")->text(),
              QStringLiteral("\u201CAnna's iPhone\u201D couldn't be paired"));
    EXPECT_EQ(child<PlainLabel>(*view, "pairingSubtitle")->text(),
              QStringLiteral("Its key couldn't be stored because the disk is full. Free some space, then pair it "
                             "again."));
    for (const char* gone : {"pairingCode", "pairingExplanation"}) {
        EXPECT_FALSE(child<PlainLabel>(*view, gone)->isVisibleTo(view.get())) << gone;
    }
    EXPECT_FALSE(allow->isVisibleTo(view.get()));
    EXPECT_FALSE(deny->isVisibleTo(view.get()));
    ASSERT_TRUE(ok->isVisibleTo(view.get()));
    // The failed request stays in the model, which keeps the failure on screen until OK removes
    // it.
    EXPECT_TRUE(model->pairing().has_value());

    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(model->pairing().has_value());
    EXPECT_FALSE(child<PlainLabel>(*view, "pairingTitle")->isVisibleTo(view.get()));
    EXPECT_EQ(harness.panel->closes, 1);

    // Escape closes a failed pairing too; the next request shows as a request again.
    harness.keyRing->failIssuing(Error{"Read-only file system.", EROFS});
    // The same view is used for a second failure and a third request, which shows that nothing of
    // the failure is left over: the code and Allow return and OK goes.
    request("Ben's iPad", "654321", DevicePlatform::iPad);
    wait(PairingRequestView::armDelay);
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_FALSE(harness.storeKey(asked));
    EXPECT_EQ(child<PlainLabel>(*view, "pairingSubtitle")->text(),
              PairingRequestView::failureText(PairingFailure::Cause::readOnly));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(model->pairing().has_value());
    request("Carl's iPhone", "111222");
    EXPECT_TRUE(child<PlainLabel>(*view, "pairingCode")->isVisibleTo(view.get()));
    EXPECT_TRUE(allow->isVisibleTo(view.get()));
    EXPECT_FALSE(ok->isVisibleTo(view.get()));
}

TEST_F(PairingRequestViewTest, ANewRequestWaitsItsOwnSecond) {
    const Uuid first = request("First", "111111");
    auto view = showView();
    auto* allow = child<QPushButton>(*view, "allowButton");
    wait(PairingRequestView::armDelay);
    ASSERT_TRUE(allow->isEnabled());

    // The second request declines the first (the model's rule) and disarms Allow.
    const Uuid second = request("Second", "222222", DevicePlatform::iPad);
    EXPECT_EQ(view->shownRequest(), std::optional<Uuid>(second));
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_EQ(child<PlainLabel>(*view, "pairingCode")->text(), QStringLiteral("222 222"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(first, false));

    // The delay counts from the second request. The time already spent on the first must not carry
    // over, or Allow could be pressed on a request that has only just replaced the one being read.
    wait(PairingRequestView::armDelay - 1ms);
    EXPECT_FALSE(allow->isEnabled()) << "the second request waits a whole second of its own";
    wait(1ms);
    ASSERT_TRUE(allow->isEnabled());
    EXPECT_EQ(view->armed(), std::optional<Uuid>(second));

    // A freshly made view starts unarmed, whatever an earlier one saw.
    auto fresh = showView();
    EXPECT_FALSE(child<QPushButton>(*fresh, "allowButton")->isEnabled());
    EXPECT_FALSE(fresh->armed().has_value());
}

TEST_F(PairingRequestViewTest, ReturnAndSpaceNeverApprove) {
    request("Keyboard", "654321");
    auto view = showView();
    auto* allow = child<QPushButton>(*view, "allowButton");
    wait(PairingRequestView::armDelay);
    ASSERT_TRUE(allow->isEnabled());
    EXPECT_EQ(allow->focusPolicy(), Qt::NoFocus);

    // Return (either key) wherever it is typed does nothing at all.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(view.get(), key);
        // Each child gets the key directly, so a button that reacted to Return by itself would be
        // caught as well.
        for (QWidget* widget : view->findChildren<QWidget*>()) QTest::keyClick(widget, key);
    }
    EXPECT_TRUE(answers.empty());
    // Space presses the focused button; Tab never brings the focus to Allow.
    for (int i = 0; i < 6; ++i) {
        // Focus on Allow would let Space press it, so neither setFocus() nor any of the six Tab
        // steps may leave it there.
        allow->setFocus();
        EXPECT_FALSE(allow->hasFocus());
        QTest::keyClick(view.get(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), allow);
    }
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(model->pairing().has_value());
}

TEST_F(PairingRequestViewTest, EscapeAnswersDontAllowForTheShownRequest) {
    const Uuid id = request("Escape", "000111");
    auto view = showView();
    // No wait first: refusing works at once, only Allow is held back.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(id, false));
    EXPECT_FALSE(model->pairing().has_value());
}

TEST_F(PairingRequestViewTest, HostileNamesAndCodesShowAsPlainBoundedText) {
    // Markup, a newline, a control character and 10000 letters in one name. The title keeps the
    // tags as text, turns the newline into a space and the control character into U+FFFD, and cuts
    // the length.
    const std::string markup = "<b>Evil</b><img src=x>\n\x07" + std::string(10000, 'W');
    request(markup, "<i>12</i>\x01" + std::string(10000, '9'));
    auto view = showView();
    view->adjustSize();
    auto* title = child<PlainLabel>(*view, "pairingTitle");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->text().startsWith(QStringLiteral("\u201C<b>Evil</b><img src=x> \uFFFD"))) << title->text().toStdString();
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("\u201D wants to use this Mac")));
    EXPECT_LT(title->text().size(), 400) << "the name is cut to about two lines";
    auto* code = child<PlainLabel>(*view, "pairingCode");
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    // Only the first and last three characters are shown: the opening tag from the start and 999
    // from the end, so the control character and the long run between them don't reach the label.
    EXPECT_EQ(code->text(), QStringLiteral("<i> 999"));
    EXPECT_LT(view->sizeHint().height(), 900) << "the panel stays the size of a panel";
}

TEST_F(PairingRequestViewTest, CodesSplitByPositionAndDevicesShowTheirSymbol) {
    // The code is shown as its first three characters, a space and its last three. Shorter codes
    // repeat characters: 1234 gives 123 and 234, and 12 is shown twice; longer ones lose the
    // middle, so 12345678 gives 123 678.
    const std::vector<std::pair<QString, QString>> codes = {
        {"123456", "123 456"}, {"1234", "123 234"}, {"12", "12 12"}, {"", " "}, {"12345678", "123 678"}};
    for (const auto& [code, shown] : codes) EXPECT_EQ(PairingRequestView::splitCode(code), shown) << code.toStdString();

    const std::vector<std::pair<DevicePlatform, std::string>> platforms = {
        {DevicePlatform::mac, "macbook"}, {DevicePlatform::iPhone, "iphone"}, {DevicePlatform::iPad, "ipad"},
        {DevicePlatform::duo, "iphone"}, {DevicePlatform::vision, "vision.pro"}};
    for (const auto& [platform, symbol] : platforms) {
        request("Device", "123456", platform);
        auto view = showView();
        EXPECT_EQ(child<SymbolBadge>(*view, "deviceIcon")->symbol(), symbol);
    }
}

TEST_F(PairingRequestViewTest, ShowsNothingOnceTheRequestIsGone) {
    const Uuid id = request("Leaving", "123456");
    auto view = showView();
    auto* title = child<PlainLabel>(*view, "pairingTitle");
    EXPECT_TRUE(title->isVisibleTo(view.get()));
    // The device withdraws, so unlike with Escape no answer is recorded, and the view empties
    // itself while still open.
    harness.giveUpPairing(*model, id);
    EXPECT_FALSE(title->isVisibleTo(view.get()));
    EXPECT_FALSE(view->shownRequest().has_value());
    EXPECT_TRUE(answers.empty()) << "the device gave up: no answer is sent";
}

}  // namespace
}  // namespace vestrel
