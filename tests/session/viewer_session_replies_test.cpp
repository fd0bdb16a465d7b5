// Replies to a viewer's own requests through its session: one peek in flight
// whose answer every request that came meanwhile gets, answers that wait while
// the viewer is backed up, and nothing for a session that has ended.

#include <gtest/gtest.h>

#include "viewer_doubles.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;

constexpr int64_t backedUp = StreamPacing::lowRateLimitBytes + 1;

// Runs the main actor's jobs and what they hand to the pipeline.
void settle(SessionHarness& h) {
    h.mainActor->runPending();
    h.flush();
}

TEST(ViewerSessionReplies, PeeksAskedWhileOneIsInFlightShareItsPictureAndEachGetsACopy) {
    SessionHarness h;
    h.start();
    h.link->takeControls();
    for (int i = 0; i < 3; ++i) h.control(ControlMessage::Peek{640});
    // The picture is taken on a worker thread: counted once it is answered.
    ASSERT_TRUE(h.answerPeeks(1));
    EXPECT_EQ(h.snapshotCount(), 1) << "one picture is taken for the peek in flight";
    EXPECT_EQ(h.sent<PeekResult>().size(), 3u) << "one answer per request";

    h.control(ControlMessage::Peek{640});
    ASSERT_TRUE(h.answerPeeks(2));
    EXPECT_EQ(h.snapshotCount(), 2) << "a request after the answer takes a new picture";
    EXPECT_EQ(h.sourceCount(), 1u) << "the session's peeks share one screen source, and its grabber";
    EXPECT_EQ(h.sent<PeekResult>().size(), 1u);
}

TEST(ViewerSessionReplies, WhileBackedUpOneAnswerOfEachKindWaitsAndGoesOnceTheViewerCatchesUp) {
    SessionHarness h;
    h.start();
    h.link->takeControls();
    h.link->inFlight = backedUp;

    h.pasteboard->contents = "older";
    h.control(ControlMessage::RequestClipboard{});
    settle(h);
    h.pasteboard->contents = "newer";
    h.control(ControlMessage::RequestClipboard{});
    settle(h);
    for (int i = 1; i <= 3; ++i) {
        h.control(ControlMessage::Peek{640});
        h.control(ControlMessage::Peek{640});
        ASSERT_TRUE(h.answerPeeks(i));
    }
    h.scheduler->advance(1s);  // maintenance ticks while still backed up
    h.flush();
    EXPECT_TRUE(h.link->takeControls().empty()) << "nothing joins the queue of a backed-up viewer";

    h.link->inFlight = StreamPacing::lowRateLimitBytes;
    h.scheduler->advance(120ms);
    h.flush();
    auto sent = h.link->takeControls();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[0].is<ControlMessage::ClipboardFromMac>());
    EXPECT_EQ(sent[0].as<ControlMessage::ClipboardFromMac>()->text, "newer");
    EXPECT_TRUE(sent[1].is<PeekResult>());

    h.scheduler->advance(240ms);
    h.flush();
    EXPECT_TRUE(h.link->takeControls().empty()) << "a waiting answer is sent once";
}

TEST(ViewerSessionReplies, AnswersForASessionThatEndedAreDropped) {
    SessionHarness h;
    h.start();
    h.link->takeControls();
    h.link->inFlight = backedUp;
    h.control(ControlMessage::RequestClipboard{});
    settle(h);  // waits in the hold
    h.control(ControlMessage::Peek{640});  // in flight: its status waits for the main actor
    h.link->close();
    h.flush();
    ASSERT_TRUE(h.ends.wait(1s));

    h.link->inFlight = 0;
    ASSERT_TRUE(h.answerPeeks(1));
    h.scheduler->advance(1s);
    h.flush();
    EXPECT_TRUE(h.link->takeControls().empty());
}

TEST(ViewerSessionReplies, TheAgentHostMayReplayOnlyWhileTheViewerKeepsUp) {
    SessionHarness h;
    h.start();
    h.control(AgentAttach{Uuid::random(), std::nullopt});
    AgentHost::Viewer viewer;
    {
        std::lock_guard guard(h.agents->lock);
        ASSERT_EQ(h.agents->calls.size(), 1u);
        viewer = h.agents->calls[0].viewer;
    }
    ASSERT_TRUE(viewer.canTakeReplay);
    h.link->inFlight = StreamPacing::lowRateLimitBytes;
    EXPECT_TRUE(viewer.canTakeReplay());
    h.link->inFlight = backedUp;
    EXPECT_FALSE(viewer.canTakeReplay());
}

}  // namespace
}  // namespace vestrel
