// Streaming through a viewer session: the stream's format, its notices,
// dropped frames of replaced sources, back-pressure, refinement of a still
// screen and the rate check, over doubles on a manual clock.

#include <gtest/gtest.h>

#include "viewer_doubles.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
using test::streamRequest;
using test::testFrame;

// The injector is made lazily here, after the stream, so it has to pick up the streamed display
// when it is created; the next test covers an injector that exists first.
TEST(ViewerSessionStream, StartAnnouncesTheFormatAndStartsSourceAndEncoderAlike) {
    SessionHarness h;
    h.flags->setCanControl(true);
    h.start();
    // Takes what start() sent off the link, so the single StreamFormat counted below can only come
    // from this request.
    h.link->takeControls();
    StreamRequest request = streamRequest(1440, 900, 60);
    request.audio = true;
    request.codec = VideoCodec::hevc;
    h.startStream(request);

    auto formats = h.sent<StreamFormat>();
    ASSERT_EQ(formats.size(), 1u);
    StreamFormat expected{1, 1440, 900, 60, VideoCodec::hevc, AudioCodec::pcm16, 2880, 1800};
    EXPECT_EQ(formats[0], expected);
    ASSERT_TRUE(h.encoderLog->settings);
    // 1440 × 900 × 60 is 77,760,000 pixels a second; 6,609,600 bits for them comes to 0.085 bit
    // per pixel.
    EXPECT_EQ(h.encoderLog->settings->bitrate, 6'609'600);
    EXPECT_EQ(h.encoderLog->settings->width, 1440);
    auto source = h.source(0);
    EXPECT_EQ(source->startedWidth, 1440);
    EXPECT_EQ(source->startedRate, 60);
    EXPECT_TRUE(source->startedAudio);
    EXPECT_EQ(h.session->display()->id, 1u);
    EXPECT_EQ(h.made, 0) << "the injector (and its X connection) waits for the first input event";
    h.link->deliver(InputEvent(InputEvent::PointerAbsolute{0.5, 0.5}));
    EXPECT_EQ(h.made, 1);
    EXPECT_EQ(h.injector->display, 1u) << "made after the stream started, it follows the streamed display";
    EXPECT_EQ(h.wakes, 1);
    EXPECT_EQ(h.changes, 1);
}

// The asked and the shown display can differ: later captures go on asking for the one in the
// request, while the pointer must follow the one on screen.
TEST(ViewerSessionStream, InputFollowsTheDisplayTheSourceReallyShows) {
    SessionHarness h;
    h.flags->setCanControl(true);
    h.start();
    // Brings the injector into being before the stream, so startStream() has to move an existing
    // one to display 2.
    h.link->deliver(InputEvent(InputEvent::PointerAbsolute{0.5, 0.5}));
    StreamRequest request = streamRequest();
    request.displayID = 2;
    h.startStream(request);
    EXPECT_EQ(h.injector->display, 2u) << "a source that shows what was asked keeps the asked display";

    // The next capture finds display 2 gone and shows the first display instead.
    {
        // The session is running by now, so harness fields it reads are changed under the lock;
        // tests that set such fields before start() go without.
        std::lock_guard guard(h.lock);
        h.nextFallback = 1;
    }
    h.replaceStream(ControlMessage::SetQuality{StreamQuality::sharp});
    // The new capture is still asked for display 2, so the fallback doesn't overwrite the request.
    EXPECT_EQ(h.newestSource()->startedDisplay->id, 2u);
    EXPECT_EQ(h.injector->display, 1u) << "the pointer lands on the display the viewer is shown";
}

// Each block builds a harness of its own, so the counts of changes and sources start from zero and
// a failure set up in one can't leak into the next. What display() returns differs by case: it is
// empty without a display or an encoder, but stays set when the source fails to start or stops by
// itself.
TEST(ViewerSessionStream, FailuresReachTheViewerAsNotices) {
    {
        SCOPED_TRACE("no display");
        SessionHarness h;
        h.start();
        h.startStream(streamRequest());
        {
            std::lock_guard guard(h.lock);
            h.displays.clear();
        }
        h.link->takeControls();
        h.replaceStream(streamRequest());
        auto notices = h.sent<Notice>();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (Notice{Notice::Kind::warning, "No display", "This Mac has no display to show."}));
        EXPECT_FALSE(h.session->display()) << "nothing streams, so no display is listed as watched";
        // One change for the stream that started, one for its loss.
        EXPECT_EQ(h.changes, 2);
    }
    {
        SCOPED_TRACE("another user has the console");
        SessionHarness h;
        h.onConsole = false;
        h.start();
        h.link->takeControls();
        h.startStream(streamRequest());
        auto notices = h.sent<Notice>();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (Notice{Notice::Kind::warning, "Another user is using Studio",
                                      "The picture comes back when they switch back to this account."}));
    }
    {
        SCOPED_TRACE("the source can't start");
        SessionHarness h;
        h.nextStartFailure = makeError("That display isn't available any more.");
        h.start();
        h.link->takeControls();
        h.startStream(streamRequest());
        auto messages = h.link->takeControls();
        // Exactly two, the format and the failure notice; they are then looked up by type, so the
        // test doesn't depend on their order.
        ASSERT_EQ(messages.size(), 2u);
        // streamStarted goes out as soon as the encoder exists, whatever the source does.
        const auto format = std::find_if(messages.begin(), messages.end(), [](auto& m) { return m.template is<StreamFormat>(); });
        const auto notice = std::find_if(messages.begin(), messages.end(), [](auto& m) { return m.template is<Notice>(); });
        ASSERT_TRUE(format != messages.end() && notice != messages.end());
        EXPECT_EQ(*notice->as<Notice>(), (Notice{Notice::Kind::permission, "Can't see the screen",
                                                 "That display isn't available any more."}));
        EXPECT_TRUE(h.session->display()) << "the stream state stays as it was";
    }
    {
        SCOPED_TRACE("the encoder can't be made");
        SessionHarness h;
        h.encoderFailure = "create(-12902)";
        h.start();
        h.link->takeControls();
        h.control(streamRequest());
        auto notices = h.sent<Notice>();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (Notice{Notice::Kind::warning, "Couldn't start the encoder", "create(-12902)"}));
        EXPECT_FALSE(h.session->display());
        // A failed attempt still reports one change, although it leaves nothing streaming.
        EXPECT_EQ(h.changes, 1);
        // The source is made before the encoder, and dropped unstarted.
        ASSERT_EQ(h.sourceCount(), 1u);
        EXPECT_EQ(h.source(0)->starts, 0);
        EXPECT_TRUE(h.sent<StreamFormat>().empty());
        // The next request is carried out as if nothing had happened.
        h.encoderFailure.reset();
        h.startStream(streamRequest());
        EXPECT_EQ(h.sent<StreamFormat>().size(), 1u);
    }
    {
        SCOPED_TRACE("the source stops by itself");
        SessionHarness h;
        h.start();
        h.startStream(streamRequest());
        h.link->takeControls();
        // Calls the source's callback directly, as a capture ending without a stop request would;
        // unlike StopStream, this leaves display() set.
        h.source(0)->onStopped("The display went to sleep.");
        auto notices = h.sent<Notice>();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], (Notice{Notice::Kind::warning, "Screen sharing stopped", "The display went to sleep."}));
        EXPECT_TRUE(h.session->display());
    }
}

TEST(ViewerSessionStream, FramesOfAReplacedSourceAreDroppedUncounted) {
    SessionHarness h;
    h.start();
    h.startStream(streamRequest());
    auto first = h.source(0);
    first->emit(testFrame(), 1000);
    h.flush();
    EXPECT_EQ(h.encoderLog->encodedCount(), 1);

    h.replaceStream(streamRequest(800, 600, 30));
    EXPECT_EQ(first->stops, 1) << "the old source stops before the new one starts";
    first->emit(testFrame(), 2000);  // late frame of the old stream
    // Without this wait the unchanged count would prove nothing: the late frame might not have
    // been handled yet.
    h.flush();
    EXPECT_EQ(h.encoderLog->encodedCount(), 1);
    // A frame of the current source still gets through, so the drop above depends on which source
    // sent the frame.
    h.source(1)->emit(testFrame(), 3000);
    h.flush();
    EXPECT_EQ(h.encoderLog->encodedCount(), 2);
}

// Picture and sound have separate limits on the bytes in flight, each tried on both sides of its
// edge: a frame passes at 600,000 and is skipped at 600,001, while sound passes at 3,999,999 and
// is dropped at 4,000,000. Sound therefore holds out much longer on a slow link.
TEST(ViewerSessionStream, BackPressureSkipsFramesAndDropsSound) {
    SessionHarness h;
    h.start();
    StreamRequest request = streamRequest();
    request.audio = true;
    h.startStream(request);  // 6.6 Mbit/s: frames wait above 600,000 bytes
    auto source = h.source(0);

    h.link->inFlight = 600'000;
    source->emit(testFrame(), 1);
    h.flush();
    h.link->inFlight = 600'001;
    source->emit(testFrame(), 2);
    h.flush();
    EXPECT_EQ(h.encoderLog->encodedCount(), 1);

    AudioPacket packet;
    packet.data.resize(8);
    h.link->inFlight = 3'999'999;
    source->onAudio(packet);
    h.link->inFlight = 4'000'000;
    source->onAudio(packet);
    EXPECT_EQ(h.link->audioFrames, 1);

    // The skip lowers the rate at the next check.
    h.scheduler->advance(1100ms);
    std::lock_guard guard(h.encoderLog->lock);
    // One step down to three quarters: 6,609,600 × 0.75 = 4,957,200. Comparing the whole list also
    // shows that the rate changed just once.
    EXPECT_EQ(h.encoderLog->bitrates, std::vector<int64_t>{4'957'200});
}

TEST(ViewerSessionStream, AStillScreenIsEncodedFourMoreTimes) {
    SessionHarness h;
    h.start();
    h.startStream(streamRequest());
    h.scheduler->advance(200ms);  // the first maintenance tick
    h.source(0)->emit(testFrame(), 1);
    h.flush();
    // 3.6 s without a new frame, in steps of 120 ms. The count below must be exactly five, one
    // live frame and four repeats, so the repeats have to end by themselves.
    for (int tick = 0; tick < 30; ++tick) h.scheduler->advance(120ms);
    std::lock_guard guard(h.encoderLog->lock);
    ASSERT_EQ(h.encoderLog->encodedTimes.size(), 5u);
    // Starts at 2, so only the spacing between repeats is checked; the gap from the live frame to
    // the first repeat is left open.
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_GT(h.encoderLog->encodedTimes[i] - h.encoderLog->encodedTimes[i - 1], 250'000);
    }
}

TEST(ViewerSessionStream, StopClearsTheDisplayButKeepsTheRequest) {
    SessionHarness h;
    h.start();
    h.startStream(streamRequest());
    h.control(ControlMessage::StopStream{});
    EXPECT_FALSE(h.session->display());
    EXPECT_EQ(h.changes, 2);
    // The stop may still be under way when control() returns, so wait for it before reading the
    // count.
    ASSERT_TRUE(h.source(0)->waitStopped());
    EXPECT_EQ(h.source(0)->stops, 1);
    h.source(0)->emit(testFrame(), 5);  // nothing is encoded once stopped
    h.control(ControlMessage::RequestKeyFrame{});
    // Both stay at zero: after a stop, neither a late frame nor a key frame request reaches the
    // encoder.
    EXPECT_EQ(h.encoderLog->encodedCount(), 0);
    EXPECT_EQ(h.encoderLog->keyFrames, 0);
}

}  // namespace
}  // namespace vestrel
