/*
 * Checks how float sound becomes 16-bit packets, how the monitor list is cached, how a capture
 * source starts, stops and takes snapshots, and what a real X11 grab looks like after conversion.
 * The source tests run against a fake grabber whose Shared record feeds both the monitor fetch and
 * the grabs, so a test changes the screens by editing that record, under its lock once a source
 * may be reading it. Frames and completions can arrive on other threads, so those tests count them
 * under a mutex and wait on a condition variable. The last test needs an X display and is skipped
 * without one.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "support/platform/fake_screen_grabber.hpp"
#include "session/audio_packets.hpp"
#include "session/frame_converter.hpp"
#include "session/screen_capture_source.hpp"
#include "support/required_service.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {
namespace {

// Joins two little-endian bytes at a byte offset, not a sample index: in a stereo packet frame n
// has its left sample at 4n and its right one at 4n + 2. The cast brings the sign back, so bytes
// 0x01 0x80 give 0x8001, which is -32767.
int16_t sampleAt(const AudioPacket& packet, size_t offset) {
    return static_cast<int16_t>(packet.data[offset] | (packet.data[offset + 1] << 8));
}

TEST(AudioPacketTest, ConversionTable) {
    // Samples scale by 32767 and lose their fraction: 0.5 gives 16383.5, stored as 16383. Values
    // beyond ±1 are held at ±32767, so -32768 doesn't occur here, and NaN has a defined result
    // too, full scale, instead of an undefined float to integer conversion.
    const float interleaved[] = {1.5f, -1.5f, NAN, 0.5f};
    auto packet = audioPacket({{interleaved, sizeof interleaved, 2}}, 2, 7);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->codec, AudioCodec::pcm16);
    EXPECT_EQ(packet->frames, 2);
    EXPECT_EQ(packet->presentationMicros, 7);
    EXPECT_EQ(sampleAt(*packet, 0), 32767);
    EXPECT_EQ(sampleAt(*packet, 2), -32767);
    EXPECT_EQ(sampleAt(*packet, 4), 32767);
    EXPECT_EQ(sampleAt(*packet, 6), 16383);

    // A single channel is copied to both sides, so offsets 0 and 2 agree. Offset 6 is the right
    // side of the second frame, made from -1.0.
    const float mono[] = {0.25f, -1.0f};
    auto monoPacket = audioPacket({{mono, sizeof mono, 1}}, 2, 0);
    ASSERT_TRUE(monoPacket);
    EXPECT_EQ(sampleAt(*monoPacket, 0), sampleAt(*monoPacket, 2));
    EXPECT_EQ(sampleAt(*monoPacket, 6), -32767);

    // Two buffers of one channel each are woven together, left first: the first frame takes 0.5
    // from one buffer and -0.5 from the other.
    const float left[] = {0.5f, 0.5f};
    const float right[] = {-0.5f, -0.5f};
    auto planar = audioPacket({{left, sizeof left, 1}, {right, sizeof right, 1}}, 2, 0);
    ASSERT_TRUE(planar);
    EXPECT_EQ(sampleAt(*planar, 0), 16383);
    EXPECT_EQ(sampleAt(*planar, 2), -16383);

    // Each of these calls gives no packet. The interleaved buffer holds 4 floats, which is 2
    // stereo frames in 16 bytes; 3 frames would need 24.
    EXPECT_FALSE(audioPacket({{interleaved, sizeof interleaved, 2}}, 0, 0));
    EXPECT_FALSE(audioPacket({{interleaved, sizeof interleaved, 2}}, 65536, 0));
    EXPECT_FALSE(audioPacket({{interleaved, sizeof interleaved, 2}}, 3, 0)) << "a short buffer is never over-read";
    // Each buffer is measured by itself: the left one has its two samples, but the right one is
    // passed as 4 bytes, which is one sample for two frames.
    EXPECT_FALSE(audioPacket({{left, sizeof left, 1}, {right, sizeof right / 2, 1}}, 2, 0));
    EXPECT_FALSE(audioPacket({}, 1, 0));
}

TEST(ShareableContentTest, InvalidationDuringAFetchIsNotKept) {
    int fetches = 0;
    // The fetch has to call back into the object that owns it, which doesn't exist yet when the
    // lambda is written. The pointer is set before the first current(), the call that runs the
    // fetch.
    ShareableContent* self = nullptr;
    ShareableContent content([&]() -> Result<ShareableContent::Content> {
        ++fetches;
        if (fetches == 1) self->invalidate(false);  // the screens change while fetching
        // The fetch count doubles as the monitor's id, so an id tells which fetch an answer came
        // from.
        return ShareableContent::Content{ScreenMonitor{static_cast<uint32_t>(fetches), "m", {0, 0, 10, 10}, true}};
    });
    self = &content;
    auto first = content.current();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(0).id, 1u);  // returned to its caller
    // The invalidation came before the first fetch had finished, so its result may describe the
    // old screens. This call therefore fetches again and gets id 2; the next one is served from
    // the cache, which leaves the count at 2.
    EXPECT_EQ(content.current()->at(0).id, 2u);  // but not kept
    EXPECT_EQ(content.current()->at(0).id, 2u);
    EXPECT_EQ(fetches, 2);
}

TEST(ScreenCaptureSourceTest, StartFindsTheDisplayInAFreshFetchOrFallsBackToTheFirst) {
    auto shared = std::make_shared<FakeScreenGrabber::Shared>();
    int fetches = 0;
    ShareableContent content([&]() -> Result<ShareableContent::Content> {
        ++fetches;
        std::lock_guard guard(shared->lock);
        return shared->monitors;
    });
    shared->monitors = {ScreenMonitor{1, "first", {0, 0, 64, 48}, true}};
    (void)content.current();  // cached: only display 1
    // Added after the list was cached, so display 2 can be found only by fetching again. Its left
    // edge at 64 tells its grabs from those of display 1.
    shared->monitors.push_back(ScreenMonitor{2, "second", {64, 0, 64, 48}, false});
    auto open = [shared]() -> Result<std::unique_ptr<ScreenGrabber>> {
        return std::unique_ptr<ScreenGrabber>(new FakeScreenGrabber(shared));
    };
    // Sound can't be opened in this test, and the starts below are expected to succeed all the
    // same.
    auto noSound = []() -> Result<std::unique_ptr<SoundCapture>> { return makeError("no sound server"); };

    DisplayInfo second;
    second.id = 2;
    ScreenCaptureSource source(content, open, noSound);
    std::mutex lock;
    std::condition_variable arrived;
    int frames = 0;
    // Set before the start so that the first frame isn't missed. The width of 32 is the size asked
    // for, half the monitor's 64, so the frame has been scaled by the time it gets here.
    source.onFrame = [&](FrameRef frame, int64_t) {
        EXPECT_EQ(frame->width, 32);
        std::lock_guard guard(lock);
        ++frames;
        arrived.notify_all();
    };
    ASSERT_TRUE(source.startNow(second, 32, 24, 30, true).ok());
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(5), [&] { return frames >= 1; }));
    }
    {
        // Several more grabs of the same picture.
        std::unique_lock guard(shared->lock);
        // Waiting for four grabs gives the source repeated chances to deliver the same picture
        // again. Without it, a count of one frame could just mean that the test stopped too early.
        ASSERT_TRUE(shared->grabbed.wait_for(guard, std::chrono::seconds(5), [&] { return shared->grabs.size() >= 4; }));
    }
    // Stopping comes before frames is read without its lock, and before the locals used by the
    // callback are destroyed; they were declared after the source, so they go first.
    source.stopNow();
    EXPECT_EQ(frames, 1) << "an unchanged screen delivers no new frames";
    {
        std::lock_guard guard(shared->lock);
        // The first grab already covers the second monitor's rectangle, so the source didn't begin
        // on the cached display and switch later.
        EXPECT_EQ(shared->grabs.front(), (ScreenRect{64, 0, 64, 48}));
    }

    // Empty here, once the source has stopped. The fallback case below reads it while its source
    // is still running.
    EXPECT_FALSE(source.streamedDisplay());

    // Unknown even to a fresh look: the first display is streamed, and says so.
    DisplayInfo gone;
    gone.id = 99;
    ScreenCaptureSource other(content, open, noSound);
    ASSERT_TRUE(other.startNow(gone, 32, 24, 30, false).ok());
    EXPECT_EQ(other.streamedDisplay(), 1u);
    other.stopNow();
    // A width of zero is refused at the start, even for a display that exists.
    EXPECT_FALSE(ScreenCaptureSource(content, open, noSound).startNow(second, 0, 24, 30, false).ok());

    // No display at all: nothing to fall back to.
    {
        std::lock_guard guard(shared->lock);
        shared->monitors.clear();
    }
    ScreenCaptureSource none(content, open, noSound);
    // Whatever list was cached earlier, the fallback has to choose from the fresh one, which is
    // now empty, so the start fails with a message for the viewer.
    auto failed = none.startNow(gone, 32, 24, 30, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "That display isn't available any more.");
}

TEST(ScreenCaptureSourceTest, JobsQueuedWhenTheSourceGoesNeverTouchIt) {
    auto shared = std::make_shared<FakeScreenGrabber::Shared>();
    shared->monitors = {ScreenMonitor{1, "first", {0, 0, 64, 48}, true}};
    ShareableContent content([shared]() -> Result<ShareableContent::Content> {
        std::lock_guard guard(shared->lock);
        return shared->monitors;
    });
    auto open = [shared]() -> Result<std::unique_ptr<ScreenGrabber>> {
        return std::unique_ptr<ScreenGrabber>(new FakeScreenGrabber(shared));
    };
    auto noSound = []() -> Result<std::unique_ptr<SoundCapture>> { return makeError("no sound server"); };
    DisplayInfo display;
    display.id = 1;

    std::mutex lock;
    std::condition_variable arrived;
    int completions = 0;
    // Shared by all three kinds of job. It takes the lock because completions may come from
    // another thread while the loop is still queueing.
    auto completed = [&] {
        std::lock_guard guard(lock);
        ++completions;
        arrived.notify_all();
    };
    constexpr int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        // Each job is queued, then its source destroyed at once; the sanitizer
        // watches for a job that still reaches it.
        auto source = std::make_unique<ScreenCaptureSource>(content, open, noSound);
        source->snapshot(display, 32, [&](FrameRef) { completed(); });
        source->start(display, 32, 24, 30, false, [&](Result<void> result) {
            // Both outcomes are right, depending on whether the job ran before the source went. If
            // it came too late, the error must be the one that says the source is gone.
            if (!result) {
                EXPECT_EQ(result.error().message, ScreenCaptureSource::goneMessage);
            }
            completed();
        });
        source->stop([&] { completed(); });
        source.reset();
    }
    std::unique_lock guard(lock);
    // A job whose source is gone must still answer its caller, so 20 rounds of 3 jobs make 60
    // completions. The wait also keeps the mutex, the counter and the content alive while
    // callbacks that hold references to them are outstanding.
    EXPECT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return completions == 3 * rounds; }));
}

TEST(ScreenCaptureSourceTest, SnapshotsShareOneGrabberUntilAGrabFails) {
    auto shared = std::make_shared<FakeScreenGrabber::Shared>();
    shared->monitors = {ScreenMonitor{1, "first", {0, 0, 64, 48}, true}};
    ShareableContent content([shared]() -> Result<ShareableContent::Content> {
        std::lock_guard guard(shared->lock);
        return shared->monitors;
    });
    // Counts how often a grabber is opened, which shows whether snapshots reuse the one they have.
    int opened = 0;
    auto open = [shared, &opened]() -> Result<std::unique_ptr<ScreenGrabber>> {
        ++opened;
        return std::unique_ptr<ScreenGrabber>(new FakeScreenGrabber(shared));
    };
    auto noSound = []() -> Result<std::unique_ptr<SoundCapture>> { return makeError("no sound server"); };
    DisplayInfo display;
    display.id = 1;
    ScreenCaptureSource source(content, open, noSound);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(source.snapshotNow(display, 32));
    EXPECT_EQ(opened, 1) << "one grabber, and its image shared with the X server, for every snapshot";

    // The error costs this snapshot its picture. The next one, with the error cleared, opens a
    // second grabber and succeeds, so the count goes from 1 to 2.
    shared->grabError = Error{"The X server refused to read the screen."};
    EXPECT_FALSE(source.snapshotNow(display, 32));
    shared->grabError.reset();
    auto picture = source.snapshotNow(display, 32);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 32);
    EXPECT_EQ(opened, 2) << "a grabber that failed is replaced";
}

TEST(ScreenCaptureSourceTest, SnapshotSizes) {
    // The height follows the width: 1000 × 1964 / 3024 is 649.5, cut to 649. A limit above the
    // real width doesn't enlarge the picture, and a zero limit or a zero side gives an empty size.
    EXPECT_EQ(ScreenCaptureSource::snapshotSize(3024, 1964, 1000), (std::pair{1000, 649}));
    EXPECT_EQ(ScreenCaptureSource::snapshotSize(3024, 1964, 4000), (std::pair{3024, 1964}));
    EXPECT_EQ(ScreenCaptureSource::snapshotSize(1280, 800, 0), (std::pair{0, 0}));
    EXPECT_EQ(ScreenCaptureSource::snapshotSize(0, 10, 5), (std::pair{0, 0}));
}

// Real X11: a window of known colour blocks, captured and converted.
TEST(ScreenCaptureX11Test, CapturedBlocksHaveTheirColours) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) VESTREL_SKIP_WITHOUT_SERVICE("no X display (scripts/services/xvfb starts one)");
    Display* display = openXDisplay("");
    if (!display) VESTREL_SKIP_WITHOUT_SERVICE("the X display can't be opened");
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    // Keeps a window manager from moving or framing the window, so its pixels stay at the root
    // coordinates that are grabbed below.
    attributes.override_redirect = True;
    attributes.background_pixel = 0x000000;
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 200, 100, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Painting counts once the window shows: mapping clears what was painted before.
    XSelectInput(display, window, ExposureMask);
    // Raised because the grab reads what the screen shows, and a window on top of this one would
    // hide the blocks.
    XMapRaised(display, window);
    XEvent exposed;
    XWindowEvent(display, window, ExposureMask, &exposed);
    GC gc = XCreateGC(display, window, 0, nullptr);
    auto paint = [&] {
        // Pixel values are laid out as 0xRRGGBB. Five blocks of 40 pixels fill the window's width
        // of 200.
        const unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000};
        for (int i = 0; i < 5; ++i) {
            XSetForeground(display, gc, colours[i]);
            XFillRectangle(display, window, gc, i * 40, 0, 40, 100);
        }
        // Waits until the server has carried out the drawing. Merely queued requests might not be
        // on the screen yet when the grabber reads it.
        XSync(display, False);
    };
    paint();

    auto grabber = openX11ScreenGrabber();
    ASSERT_TRUE(grabber) << grabber.error().message;
    auto picture = (*grabber)->grab({0, 0, 200, 100}, false);
    ASSERT_TRUE(picture) << picture.error().message;
    std::shared_ptr<Frame> frame = Frame::make(PixelFormat::i420, 200, 100);
    FrameConverter converter;
    ASSERT_TRUE(converter.convert(PackedPicture{picture->data, picture->stride, 200, 100}, *frame));
    struct Expected {
        int y, cb, cr;
    };
    // BT.709 values in video range, where luma runs from 16 to 235. Red has a luma of 16 + 219 ×
    // 0.2126, about 63, and its Cr reaches the top value of 240; white and black have neutral
    // chroma, 128.
    const Expected expected[] = {{63, 102, 240}, {173, 42, 26}, {32, 240, 118}, {235, 128, 128}, {16, 128, 128}};
    for (int i = 0; i < 5; ++i) {
        // Samples the middle of each block, away from edges where neighbouring colours could mix.
        // The chroma planes have half the size both ways, so for block 1, x = 60 reads luma column
        // 60 and chroma column 30.
        const int x = i * 40 + 20, y = 50;
        EXPECT_NEAR(frame->planes[0][y * frame->strides[0] + x], expected[i].y, 2) << "block " << i;
        EXPECT_NEAR(frame->planes[1][(y / 2) * frame->strides[1] + x / 2], expected[i].cb, 2) << "block " << i;
        EXPECT_NEAR(frame->planes[2][(y / 2) * frame->strides[2] + x / 2], expected[i].cr, 2) << "block " << i;
    }
    auto monitors = (*grabber)->monitors();
    ASSERT_TRUE(monitors);
    EXPECT_FALSE(monitors->empty());
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    closeXDisplay(display);
}

}  // namespace
}  // namespace vestrel
