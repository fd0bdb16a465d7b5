// A viewer session's answers to its viewer's control messages, input routing,
// peeks, and its end, over doubles on a manual clock.

#include <gtest/gtest.h>

#include <limits>

#include "viewer_doubles.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
using test::streamRequest;
using test::testDisplay;

// The link's inbox hands messages out in the order they were sent, so taking two of them checks
// the order as well as the kinds.
TEST(ViewerSessionControl, StartSendsHostInfoThenDisplays) {
    SessionHarness h;
    h.start();
    auto first = h.link->controls.wait();
    auto second = h.link->controls.wait();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->is<HostInfo>());
    ASSERT_TRUE(second->is<ControlMessage::Displays>());
    EXPECT_EQ(second->as<ControlMessage::Displays>()->displays, h.displays);
}

// Covers both sides of the message handling: a ping gets its reply at once, and the kinds in the
// list leave no trace in replies, change reports or screen sources.
TEST(ViewerSessionControl, PingIsAnsweredWithTheSameNumberAndOwnDirectionMessagesAreIgnored) {
    SessionHarness h;
    h.start();
    // Takes away what the start sent, so that the later checks see new messages alone. Other tests
    // here do the same before the step they examine.
    h.link->takeControls();
    // The largest 64-bit value comes back changed if the number is narrowed or passed through a
    // signed or floating type on the way.
    h.control(ControlMessage::Ping{std::numeric_limits<uint64_t>::max()});
    auto pongs = h.sent<ControlMessage::Pong>();
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].value, std::numeric_limits<uint64_t>::max());

    const ControlMessage ignored[] = {
        ViewerStats{},       HostInfo{},        ControlMessage::Displays{}, StreamFormat{},
        MacStatus{},         PeekResult{},      ControlMessage::ClipboardFromMac{}, ControlMessage::Pong{},
        Notice{},            ControlMessage::Goodbye{}, AgentCommandList{}, AgentStarted{},
        AgentOutput{},       AgentFinish{},
    };
    for (const auto& message : ignored) h.control(message);
    EXPECT_TRUE(h.link->takeControls().empty());
    EXPECT_EQ(h.changes, 0);
    EXPECT_EQ(h.sourceCount(), 0u);
}

// A stream request outlives its stream. Changes before the first request have nothing to act on;
// after a stop, choosing a display starts the kept request again with that display.
TEST(ViewerSessionControl, StreamChangesBeforeAnyRequestAreIgnoredAndRestartTheKeptRequestAfterAStop) {
    SessionHarness h;
    h.start();
    h.control(ControlMessage::SetQuality{StreamQuality::dataSaver});
    h.control(ControlMessage::SelectDisplay{2});
    h.control(ControlMessage::SetAudio{true});
    EXPECT_EQ(h.sourceCount(), 0u);

    h.startStream(streamRequest(1440, 900, 60));
    h.control(ControlMessage::StopStream{});
    EXPECT_FALSE(h.session->display().has_value());
    // The old source stops in the background. Waiting for it and for the stream to settle keeps
    // the restart below from mixing with the stop.
    ASSERT_TRUE(h.newestSource()->waitStopped());
    ASSERT_TRUE(h.settleStream());
    h.link->takeControls();

    h.control(ControlMessage::SelectDisplay{2});
    ASSERT_TRUE(h.newestSource()->waitStarted());
    h.flush();
    auto formats = h.sent<StreamFormat>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].displayID, 2u);
    EXPECT_EQ(formats[0].width, 1440);  // the kept request's limits still apply
    EXPECT_EQ(formats[0].framesPerSecond, 60);

    // Changes add up on the kept request: data saver brings the rate from 60 down to 30, while
    // display 2, chosen a step earlier, stays.
    h.replaceStream(ControlMessage::SetQuality{StreamQuality::dataSaver});
    formats = h.sent<StreamFormat>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].displayID, 2u);
    EXPECT_EQ(formats[0].framesPerSecond, 30);

    h.replaceStream(ControlMessage::SetAudio{true});
    formats = h.sent<StreamFormat>();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].audio, AudioCodec::pcm16);
}

// The session passes all four requests on to the agents, but reports a change to its owner just
// once: the stop leaves the count at 0, the list request makes it 1, and run and attach leave it
// there.
TEST(ViewerSessionControl, AgentRequestsCarryTheViewerAndMarkUseOnce) {
    SessionHarness h;
    h.link->relayed = true;
    h.start();
    h.control(ControlMessage::AgentStop{Uuid::random()});
    EXPECT_FALSE(h.session->usesAgents()) << "stopping a run is not using agents";
    EXPECT_EQ(h.changes, 0);

    h.control(ControlMessage::AgentList{});
    EXPECT_TRUE(h.session->usesAgents());
    EXPECT_EQ(h.changes, 1);
    h.control(AgentRunRequest{});
    h.control(AgentAttach{});
    EXPECT_EQ(h.changes, 1) << "only the first agent request tells the owner";

    std::lock_guard guard(h.agents->lock);
    ASSERT_EQ(h.agents->calls.size(), 4u);
    // The calls in the order they were made; the list request reaches the agents as "listen".
    const char* expected[] = {"stop", "listen", "run", "attach"};
    for (size_t i = 0; i < 4; ++i) {
        const auto& viewer = h.agents->calls[i].viewer;
        EXPECT_EQ(h.agents->calls[i].what, expected[i]);
        EXPECT_EQ(viewer.session, h.session->id());
        EXPECT_EQ(viewer.device, h.link->peerInfo);
        EXPECT_EQ(viewer.keyID, "key-1");
        EXPECT_TRUE(viewer.isRelayed);
    }
    // The record's send reaches the viewer as a control message.
    h.link->takeControls();
    // Even the viewer record passed with the stop request can send, so the agents can answer
    // through whichever record they hold.
    h.agents->calls[0].viewer.send(AgentStarted{});
    EXPECT_EQ(h.sent<AgentStarted>().size(), 1u);
}

// The handler is set before the start, so it is in place for the first offer. The session adds the
// peer's details to the offer; the viewer doesn't send them in it.
TEST(ViewerSessionControl, RelayOffersGoToTheOwnerWithTheViewersIdentity) {
    SessionHarness h;
    test::Inbox<std::pair<RelayOffer, PeerInfo>> offers;
    h.session->onRelayOffer = [&](RelayOffer offer, PeerInfo peer) { offers.push({offer, peer}); };
    h.start();
    h.control(RelayOffer{"wss://relay.example/r", std::string("k")});
    // A wait of zero takes what is already there: the offer must have reached the owner by the
    // time the control message returns.
    auto offer = offers.wait(0ms);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->first.url, "wss://relay.example/r");
    EXPECT_EQ(offer->second.name, "Test iPad");
}

// The main actor is run by hand, so the checks before each run show that the message handler
// itself neither writes nor reads the clipboard.
TEST(ViewerSessionControl, ClipboardBothWaysOnTheMainActor) {
    SessionHarness h;
    h.start();
    h.link->takeControls();
    h.control(ControlMessage::ClipboardToMac{"from the iPad"});
    EXPECT_EQ(h.pasteboard->writes, 0) << "the clipboard is touched on the main actor only";
    h.mainActor->runPending();
    EXPECT_EQ(h.pasteboard->contents, "from the iPad");

    h.control(ControlMessage::RequestClipboard{});
    EXPECT_EQ(h.pasteboard->reads, 0);
    h.mainActor->runPending();
    h.flush();
    auto answers = h.sent<ControlMessage::ClipboardFromMac>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "from the iPad");

    // Contents without text are an empty optional. The viewer still gets a reply, with an empty
    // string, so it isn't left waiting for one.
    h.pasteboard->contents.reset();  // a picture, say
    h.control(ControlMessage::RequestClipboard{});
    h.mainActor->runPending();
    h.flush();
    answers = h.sent<ControlMessage::ClipboardFromMac>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "");
}

// Tests the limit from both sides and in both directions: a text of exactly kMaxClipboardBytes
// passes, one byte more does not.
TEST(ViewerSessionControl, ClipboardTextPastTheLimitIsNotSetAndIsAnsweredAsNoText) {
    const std::string atLimit(kMaxClipboardBytes, 'x');
    const std::string pastLimit(kMaxClipboardBytes + 1, 'x');
    SessionHarness h;
    h.start();
    h.link->takeControls();

    h.control(ControlMessage::ClipboardToMac{pastLimit});
    // Runs the main actor before looking, since a write that was merely queued would otherwise go
    // unnoticed.
    h.mainActor->runPending();
    EXPECT_EQ(h.pasteboard->writes, 0) << "a larger text isn't set";
    h.control(ControlMessage::ClipboardToMac{atLimit});
    h.mainActor->runPending();
    EXPECT_EQ(h.pasteboard->writes, 1);

    // What the clipboard holds and the text the viewer should get for it.
    struct Case {
        std::optional<std::string> contents;
        std::string answer;
    };
    const Case cases[] = {{atLimit, atLimit}, {pastLimit, ""}};
    for (const auto& c : cases) {
        h.pasteboard->contents = c.contents;
        h.control(ControlMessage::RequestClipboard{});
        h.mainActor->runPending();
        h.flush();
        auto answers = h.sent<ControlMessage::ClipboardFromMac>();
        ASSERT_EQ(answers.size(), 1u);
        // Comparing sizes is enough to tell the full text from none, and a failure doesn't print a
        // whole clipboard.
        EXPECT_EQ(answers[0].text.size(), c.answer.size());
    }
}

// Requests made during a read join it, and the read's end clears the way for a new one: three
// requests make one read and three replies, the fourth request makes the second read.
TEST(ViewerSessionControl, OneClipboardReadInFlightAnswersEveryRequestAndNothingAfterTheEnd) {
    SessionHarness h;
    h.pasteboard->holdReads = true;
    h.pasteboard->contents = "shared";
    h.start();
    h.link->takeControls();

    for (int i = 0; i < 3; ++i) h.control(ControlMessage::RequestClipboard{});
    h.mainActor->runPending();
    EXPECT_EQ(h.pasteboard->reads, 1) << "requests that come meanwhile wait for the read in flight";
    EXPECT_EQ(h.pasteboard->answerHeld(), 1u);
    h.flush();
    auto answers = h.sent<ControlMessage::ClipboardFromMac>();
    ASSERT_EQ(answers.size(), 3u) << "one reply per request";
    for (const auto& answer : answers) EXPECT_EQ(answer.text, "shared");

    // The next request reads again.
    h.control(ControlMessage::RequestClipboard{});
    h.mainActor->runPending();
    EXPECT_EQ(h.pasteboard->reads, 2);

    // The session ends while that read is in flight: its answer is dropped.
    h.link->close();
    // The order matters: the session has to be over before the held answer is let go, or the
    // answer would count as an ordinary reply.
    h.flush();
    ASSERT_TRUE(h.ends.wait(1s));
    h.pasteboard->answerHeld();
    h.mainActor->runPending();
    h.flush();
    EXPECT_TRUE(h.sent<ControlMessage::ClipboardFromMac>().empty());
    // The end doesn't start another read for the request that went unanswered.
    EXPECT_EQ(h.pasteboard->reads, 2);
}

// Follows one event through its three possible fates: dropped, passed to the injector, or taken by
// the test picture. The handled and releases counts tell them apart, and each switch away from the
// injector adds one release.
TEST(ViewerSessionControl, InputGoesToTheTestPictureOrToTheInjectorOnlyWhenControlIsAllowed) {
    SessionHarness h;
    h.start();
    InputEvent event = InputEvent::PointerAbsolute{0.5, 0.5};
    h.link->deliver(event);
    EXPECT_EQ(h.injector->handled, 0) << "control not allowed: dropped";

    h.flags->setCanControl(true);
    h.link->deliver(event);
    EXPECT_EQ(h.injector->handled, 1);

    // Control withdrawn: held keys and buttons are let go at the next tick.
    h.flags->setCanControl(false);
    // The session notices the withdrawn permission on its timer, so the release needs the clock to
    // move.
    h.scheduler->advance(250ms);
    EXPECT_EQ(h.injector->releases, 1);

    // A test picture takes the input instead, and whatever the injector held is let go.
    h.flags->setCanControl(true);
    // This brings the handled count to 2 and gives the injector something to let go when the test
    // picture takes over.
    h.link->deliver(event);
    h.flags->setTestPicture(true);
    h.control(streamRequest());
    ASSERT_TRUE(h.session->showsTestPicture());
    EXPECT_EQ(h.injector->releases, 2);
    h.link->deliver(InputEvent(InputEvent::PointerAbsolute{0.25, 0.75}));
    // Still 2: the last event went to the picture, whose pointer now stands at 0.25.
    EXPECT_EQ(h.injector->handled, 2);
    EXPECT_DOUBLE_EQ(h.session->demo()->stateCopy().pointer.x, 0.25);
}

// The session is given a running stream and an injector that has handled input, so that its end
// has a source to stop and input to release.
TEST(ViewerSessionControl, EndRunsOnceForgetsStopsReleasesAndReports) {
    SessionHarness h;
    h.flags->setCanControl(true);
    h.start();
    h.startStream(streamRequest());
    h.link->deliver(InputEvent(InputEvent::PointerAbsolute{0.5, 0.5}));

    h.link->close();
    h.flush();
    // The end is reported with the session's id, which lets an owner with several sessions know
    // which one is over.
    auto ended = h.ends.wait(1s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, h.session->id());
    EXPECT_EQ(h.injector->releases, 1);
    {
        std::lock_guard guard(h.agents->lock);
        EXPECT_EQ(h.agents->forgotten, std::vector<Uuid>{h.session->id()});
    }
    // The source is stopped in the background.
    ASSERT_TRUE(h.source(0)->waitStopped());
    EXPECT_EQ(h.source(0)->stops, 1);

    // A second close has no further effect, and the timer no longer runs.
    h.link->close();
    h.flush();
    // The zero wait finds nothing, since the one report was already taken above.
    EXPECT_FALSE(h.ends.wait(0ms));
    EXPECT_EQ(h.scheduler->pendingCount(), 0);
}

// Two ways to the same close: the first session's goodbye never completes, so a timer closes the
// link; the second one's does, so the link closes without the clock moving.
TEST(ViewerSessionControl, DisconnectSaysGoodbyeAndClosesEvenWhenTheViewerNeverReads) {
    SessionHarness h;
    h.start();
    h.link->takeControls();
    h.link->completeSends = false;  // the goodbye never completes
    h.session->disconnect();
    auto goodbyes = h.sent<ControlMessage::Goodbye>();
    ASSERT_EQ(goodbyes.size(), 1u);
    EXPECT_EQ(goodbyes[0].reason, "Disconnected from Studio's menu.");
    EXPECT_EQ(h.link->closes, 0);
    // Checks the limit of one second from both sides: at 999 ms the link is still open, at 1001 ms
    // it is closed.
    h.scheduler->advance(999ms);
    EXPECT_EQ(h.link->closes, 0);
    h.scheduler->advance(2ms);
    EXPECT_EQ(h.link->closes, 1);
    EXPECT_TRUE(h.ends.wait(1s));

    SessionHarness other;
    other.start();
    other.link->takeControls();
    other.session->disconnect("Studio no longer knows this device. Pair again to use it.");
    EXPECT_EQ(other.sent<ControlMessage::Goodbye>()[0].reason,
              "Studio no longer knows this device. Pair again to use it.");
    EXPECT_EQ(other.link->closes, 1) << "closed once the goodbye is sent";
}

// One situation for a peek: the displays at the start, what was streamed, and the displays left
// when the peek comes.
struct PeekCase {
    const char* name;
    std::vector<DisplayInfo> displays;
    std::optional<uint32_t> streamed;   // stream this display first (then maybe stop)
    bool stopAfterStreaming;
    // Takes the place of the starting list just before the peek, so a display missing here counts
    // as unplugged.
    std::vector<DisplayInfo> displaysAtPeek;
    std::optional<uint32_t> expected;  // none: no answer at all
};

// The choice runs in this order: the display being streamed, then the last one streamed if it is
// still active, then the main display, then the first in the list. For example, with display 2
// streamed and stopped and just display 1 left, the peek shows 1.
TEST(ViewerSessionControl, PeekDisplayChoice) {
    const auto main = testDisplay(1, 1920, 1080, true);
    const auto side = testDisplay(2, 1280, 800, false);
    const PeekCase cases[] = {
        {"no stream: the main display", {side, main}, std::nullopt, false, {side, main}, 1},
        {"no stream and no main display: the first", {side}, std::nullopt, false, {side}, 2},
        {"the streamed display, even after it was unplugged", {main, side}, 2, false, {main}, 2},
        {"after a stop, the last display while it is active", {main, side}, 2, true, {main, side}, 2},
        {"after a stop, not the last display once it is gone", {main, side}, 2, true, {main}, 1},
        {"no display at all: no answer", {}, std::nullopt, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        h.displays = c.displays;
        h.start();
        // The index of the source the peek will create. Sources are numbered as they are made:
        // without a stream the peek's is number 0, after one stream it is number 1.
        size_t firstPeekSource = 0;
        if (c.streamed) {
            StreamRequest request = streamRequest();
            request.displayID = c.streamed;
            h.startStream(request);
            if (c.stopAfterStreaming) h.control(ControlMessage::StopStream{});
            firstPeekSource = h.sourceCount();
        }
        {
            // The display list is shared with the harness, so it is changed under the harness's
            // lock.
            std::lock_guard guard(h.lock);
            h.displays = c.displaysAtPeek;
        }
        h.link->takeControls();
        h.control(ControlMessage::Peek{640});
        if (!c.expected) {
            // The condition is never true, so this runs the main actor for the full 200 ms and
            // gives an unwanted answer time to appear.
            h.mainActor->runUntil([] { return false; }, 200ms);
            EXPECT_TRUE(h.link->takeControls().empty());
            continue;
        }
        // An answer needs one more status read than there have been so far, hence the plus one.
        ASSERT_TRUE(h.answerPeeks(h.statusReads + 1));
        auto results = h.sent<PeekResult>();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].jpeg.has_value());
        EXPECT_EQ(results[0].status.frontApp, "Terminal");
        // The list in the answer is the one at the time of the peek, even where the picture is of
        // a display no longer in it.
        EXPECT_EQ(results[0].displays, c.displaysAtPeek);
        auto source = h.source(firstPeekSource);
        ASSERT_TRUE(source && source->snapshotDisplay);
        EXPECT_EQ(source->snapshotDisplay->id, *c.expected);
    }
}

// A peek is answered even when no picture can be had: the status still goes out and the jpeg is
// left empty.
TEST(ViewerSessionControl, PeekWithoutAPictureAnswersWithoutJpegAndTheTestPictureIsDrawnFresh) {
    SessionHarness h;
    h.start();
    h.link->takeControls();
    // The harness's sources now give no image, so the first peek makes a source but gets no
    // picture from it.
    h.snapshotImages = false;  // as for a width of 0
    h.control(ControlMessage::Peek{0});
    ASSERT_TRUE(h.answerPeeks(1));
    auto results = h.sent<PeekResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].jpeg.has_value());

    h.flags->setTestPicture(true);
    h.control(ControlMessage::Peek{320});
    ASSERT_TRUE(h.answerPeeks(2));
    results = h.sent<PeekResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].jpeg.has_value()) << "a fresh test picture is drawn for the peek";
    // The one source is from the first peek; the second peek added none.
    EXPECT_EQ(h.sourceCount(), 1u) << "no screen source for a test-picture peek";
}

}  // namespace
}  // namespace vestrel
