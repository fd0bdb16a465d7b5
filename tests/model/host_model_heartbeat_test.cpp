// The heartbeat and the permission and console checks: what a tick asks of
// the computer's status and sends, when the flags change and viewers are
// told, and the notice viewers that watch get when another user takes the
// console.

#include <gtest/gtest.h>

#include "app/log_capture.hpp"
#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Property = HostModel::Property;

// Drives the heartbeat by moving the harness's clock and reads what the fake computer, server and
// viewers recorded. A test changes a value in harness.facts, then advances one interval so that
// the next tick picks it up; session events are the other way to make the model look, without
// moving the clock. The fixture starts the model before each test, so the first tick falls four
// seconds into it. sentOf picks the messages of one type out of all a session was sent, in order,
// so other traffic doesn't disturb the counts.
template <class T>
std::vector<T> sentOf(const FakeViewerSession& session) {
    std::vector<T> found;
    for (const auto& message : session.sentControls()) {
        if (auto value = message.as<T>()) found.push_back(*value);
    }
    return found;
}

class HostModelHeartbeat : public ::testing::Test {
protected:
    void SetUp() override {
        model = harness.makeModel();
        // The ticks count from here. An advance of one full interval in a test therefore lands
        // exactly on the next tick.
        model->start();
        harness.runMain();
    }

    ModelHarness harness;
    std::shared_ptr<HostModel> model;
};

TEST_F(HostModelHeartbeat, FirstTickComesFourSecondsAfterStartAndEveryViewerGetsOneSnapshot) {
    auto anna = harness.connect(*model, "iPad", "key-1");
    auto ben = harness.connect(*model, "iPhone", "key-2");
    anna->streamDisplay("Display 1");
    harness.runMain();

    // The first viewer's snapshot is for its peeks; viewers aren't sent it.
    EXPECT_EQ(harness.facts->requests, (std::vector<std::string>{"refresh", "readiness", "takeStatus"}));
    // One millisecond short of the first tick: the only snapshot so far is the one taken when the
    // first viewer connected.
    harness.advance(std::chrono::milliseconds(3999));
    EXPECT_EQ(harness.facts->statusSnapshots, 1);
    EXPECT_TRUE(sentOf<MacStatus>(*anna).empty());

    harness.advance(std::chrono::milliseconds(1));
    // One snapshot serves both viewers: the count goes from 1 to 2, not to 3, and both get the
    // text of the second.
    EXPECT_EQ(harness.facts->statusSnapshots, 2);
    for (const auto& viewer : {anna, ben}) {
        auto statuses = sentOf<MacStatus>(*viewer);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].frontApp, "Snapshot 2");
    }

    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_EQ(harness.facts->statusSnapshots, 3);
    // Two ticks, at four and at eight seconds, make two statuses; the snapshot taken on connecting
    // isn't among them.
    EXPECT_EQ(sentOf<MacStatus>(*ben).size(), 2u);
}

TEST_F(HostModelHeartbeat, WithoutViewersATickRefreshesEverythingButTakesNoSnapshot) {
    // Drops what starting the model asked for, so that only the tick's own request is left to
    // compare.
    harness.facts->requests.clear();
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_EQ(harness.facts->requests, std::vector<std::string>{"tick"});
    EXPECT_EQ(harness.facts->statusSnapshots, 0);
    EXPECT_TRUE(model->reachable().isHeld()) << "a desktop keeps itself reachable by default";
}

TEST_F(HostModelHeartbeat, ARenamedComputerIsReannouncedWithoutRestartingTheListener) {
    int nameChanges = 0;
    // Counts the changes the model announces, to compare with the three ticks that follow the
    // first one.
    auto token = model->observe(Property::macName, [&] { ++nameChanges; });
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_TRUE(harness.server->updatedWith.empty()) << "same name: nothing to announce";

    harness.facts->name = "Workshop";
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_EQ(model->macName(), "Workshop");
    ASSERT_EQ(harness.server->updatedWith.size(), 1u);
    EXPECT_EQ(harness.server->updatedWith[0].name, "Workshop");
    // Still the one start from SetUp: a new name goes out as an update to the running server.
    EXPECT_EQ(harness.server->startedWith.size(), 1u);

    // Without a name the model falls back to "Mac". That is a change from "Workshop", so it is
    // announced as well.
    harness.facts->name.reset();
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_EQ(model->macName(), "Mac");
    EXPECT_EQ(harness.server->updatedWith.size(), 2u);
    // Only the two real changes are told; the first tick, with the same name, adds nothing.
    EXPECT_EQ(nameChanges, 2);
}

TEST_F(HostModelHeartbeat, APermissionChangeSetsTheFlagsAndTellsEveryViewer) {
    auto viewer = harness.connect(*model, "iPad", "key-1");
    // Counts afresh at each call, so each step below can check whether it sent one more host info.
    auto hostInfos = [&] { return viewer->sentHostInfos().size(); };
    ASSERT_FALSE(model->flags()->testPicture());
    ASSERT_TRUE(model->flags()->canControl());

    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_EQ(hostInfos(), 0u) << "nothing changed";

    harness.facts->control = false;  // the owner withdrew control
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_FALSE(model->canControl());
    // The shared flags must follow the model's own value, as both are read separately.
    EXPECT_FALSE(model->flags()->canControl());
    ASSERT_EQ(hostInfos(), 1u);
    EXPECT_FALSE(viewer->sentHostInfos().back().canControl);

    // The setter works at once, without a tick: the flag is set and the second host info goes out.
    // It reports that the screen can't be captured, although the permission for it is still there.
    model->setAlwaysShowTestPicture(true);
    EXPECT_TRUE(model->flags()->testPicture());
    ASSERT_EQ(hostInfos(), 2u);
    EXPECT_FALSE(viewer->sentHostInfos().back().canCaptureScreen);

    // With the owner's switch off again, the flag checked after the tick can be true only because
    // the screen recording permission is gone.
    model->setAlwaysShowTestPicture(false);
    harness.facts->recordScreen = false;  // without screen recording the test picture shows anyway
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_TRUE(model->flags()->testPicture());
    EXPECT_FALSE(model->canRecordScreen());

    // A login item that waits for approval counts as not opening at login, and is shown by a
    // property of its own.
    harness.facts->loginItem = LoginItemStatus::requiresApproval;
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_TRUE(model->opensAtLoginNeedsApproval());
    EXPECT_FALSE(model->opensAtLogin());
}

TEST_F(HostModelHeartbeat, AnotherUserOnTheConsoleIsNoticedByTheWatchingViewersOnly) {
    // Made before the console changes, so that it catches both log lines.
    LogCapture log;
    auto watching = harness.connect(*model, "iPad", "key-1");
    auto idle = harness.connect(*model, "iPhone", "key-2");
    // Only this viewer streams a display; the other is connected but watches nothing, which is
    // what decides who gets the notice.
    watching->streamDisplay("Display 1");
    harness.runMain();

    harness.facts->onConsole = false;
    // The event makes the model check the console right away; the clock hasn't moved, so no tick
    // is involved.
    harness.sessionEvents->fireActiveChanged();
    harness.runMain();
    EXPECT_FALSE(model->isOnConsole());
    auto notices = sentOf<Notice>(*watching);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{Notice::Kind::warning, "Another user is using Studio Mac",
                                  "The picture comes back when they switch back to this account."}));
    EXPECT_TRUE(sentOf<Notice>(*idle).empty());
    EXPECT_EQ(log.count("Another user is on the console: no screen to show until this user switches back"), 1);

    harness.advance(HostModel::kHeartbeatInterval);  // still away: the same answer does nothing
    EXPECT_EQ(sentOf<Notice>(*watching).size(), 1u);

    harness.facts->onConsole = true;
    harness.sessionEvents->fireActiveChanged();
    harness.runMain();
    EXPECT_TRUE(model->isOnConsole());
    // Coming back is only logged. The count stays at 1, as the viewer gets no second notice.
    EXPECT_EQ(sentOf<Notice>(*watching).size(), 1u);
    EXPECT_EQ(log.count("This user is back on the console"), 1);
}

}  // namespace
}  // namespace vestrel::test
