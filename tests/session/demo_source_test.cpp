/*
 * Checks the demo screen from input to delivered frame. Events change a DemoState through
 * applyDemoInput, the geometry functions turn sizes and times into positions, DemoPainter draws
 * the state, and DemoSource ties these to a scheduler and hands out frames and snapshots. Time is
 * passed in as seconds or moved by a manual scheduler, so the results don't depend on real
 * waiting. Colours are compared with tolerances because blending and rounding shift them slightly.
 */
#include "session/demo_source.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "session/demo_geometry.hpp"
#include "session/jpeg.hpp"
#include "session/media_clock.hpp"
#include "support/base/manual_scheduler.hpp"

namespace vestrel {
namespace {

using Key = InputEvent::Key;

// One row of the table: the events are applied in order to a fresh state, then the typed text and
// the last action are compared.
struct ApplyCase {
    const char* name;
    std::vector<InputEvent> events;
    std::string typed;
    std::string lastAction;
};

TEST(DemoInputTest, ApplyTable) {
    // Builds a key press from a Mac virtual key code, without modifiers unless flags are given. In
    // the table, code 0 types a, 11 types b, 36 is Return and 51 is Delete.
    const auto down = [](uint16_t code, uint64_t flags = 0) { return InputEvent(Key{code, true, flags, false}); };
    std::vector<InputEvent> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(down(0));
    // The first event has 38 + 2 = 40 characters but 43 bytes in UTF-8, so a limit counted in
    // bytes would cut too much or split a character. The b makes 41 characters, and one x is
    // dropped from the front.
    std::vector<InputEvent> cutInsideCharacter{InputEvent::Text{std::string(38, 'x') + "\u00E9\u20AC"},
                                               down(11)};  // 41 characters, two of them multi-byte
    // "Nothing yet" is the text a new state starts with, so rows that expect it show that plain
    // typing, deleting, a lone Shift or a key release doesn't count as an action. With Command
    // held, a letter becomes an action and isn't typed.
    const ApplyCase cases[] = {
        {"typing 50 keeps the last 40", fifty, std::string(40, 'a'), "Nothing yet"},
        {"the cut never splits a character", cutInsideCharacter,
         std::string(37, 'x') + "\u00E9\u20AC" + "b", "Nothing yet"},
        {"return clears", {down(0), down(36)}, "", "Return"},
        {"delete on empty text", {down(51)}, "", "Nothing yet"},
        {"delete removes a whole character", {InputEvent::Text{"a\u20AC"}, down(51)}, "a", "Nothing yet"},
        {"command c", {down(8, demoCommandFlag)}, "", "\u2318C"},
        {"shift a", {down(0, demoShiftFlag)}, "A", "Nothing yet"},
        {"shift leaves digits", {down(18, demoShiftFlag)}, "1", "Nothing yet"},
        {"unknown key", {down(122)}, "", "Key 122"},
        {"shift alone", {down(56)}, "", "Nothing yet"},
        {"key release", {InputEvent(Key{0, false, 0, false})}, "", "Nothing yet"},
        {"system action", {InputEvent::Action{SystemAction::launchpad}}, "", "Apps"},
        {"right click", {InputEvent::Button{MouseButton::right, true, 2}}, "", "Right click"},
        {"click", {InputEvent::Button{MouseButton::left, true, 1}}, "", "Click"},
        {"double click", {InputEvent::Button{MouseButton::left, true, 2}}, "", "Double click"},
        {"scroll", {InputEvent::Scroll{0, 45, ScrollPhase::changed}}, "", "Scrolling"},
    };
    for (const auto& c : cases) {
        DemoState state;
        for (const auto& event : c.events) applyDemoInput(state, event, 10.0, 1440, 900);
        EXPECT_EQ(state.typed, c.typed) << c.name;
        EXPECT_EQ(state.lastAction, c.lastAction) << c.name;
    }
}

TEST(DemoInputTest, PointerStaysOnThePicture) {
    DemoState state;
    // Relative moves are in points and are divided by the display's size: 2000 / 1440 is more than
    // a whole width, so x stops at 1 from any starting place. y keeps its initial 0.55.
    applyDemoInput(state, InputEvent::PointerRelative{2000, 0}, 0, 1440, 900);
    EXPECT_EQ(state.pointer.x, 1.0);
    EXPECT_EQ(state.pointer.y, 0.55);
    applyDemoInput(state, InputEvent::PointerAbsolute{-3, 0.25}, 0, 1440, 900);
    EXPECT_EQ(state.pointer.x, 0.0);
    EXPECT_EQ(state.pointer.y, 0.25);
    // An event with a value that isn't finite is dropped whole: y stays at 0.25 although the 0.5
    // beside the NaN is valid. Clamping alone wouldn't do, since NaN compares false with both
    // limits. The relative move also comes with a display size of zero, and the scroll position
    // stays at 0.
    applyDemoInput(state, InputEvent::PointerAbsolute{NAN, 0.5}, 0, 1440, 900);
    applyDemoInput(state, InputEvent::PointerRelative{INFINITY, 1}, 0, 0, 0);
    applyDemoInput(state, InputEvent::Scroll{0, NAN, ScrollPhase::none}, 0, 1440, 900);
    EXPECT_EQ(state.pointer.x, 0.0);
    EXPECT_EQ(state.pointer.y, 0.25);
    EXPECT_EQ(state.scroll, 0.0);
}

TEST(DemoInputTest, ButtonsAndRipples) {
    DemoState state;
    applyDemoInput(state, InputEvent::Button{MouseButton::left, true, 1}, 5.0, 1440, 900);
    EXPECT_EQ(state.buttonsDown, std::set<MouseButton>{MouseButton::left});
    ASSERT_EQ(state.ripples.size(), 1u);
    EXPECT_EQ(state.ripples[0].time, 5.0);
    // The release empties the set of held buttons but adds no ripple; the one from the press is
    // still the only one when the pruning starts.
    applyDemoInput(state, InputEvent::Button{MouseButton::left, false, 1}, 5.1, 1440, 900);
    EXPECT_TRUE(state.buttonsDown.empty());
    // A ripple of exactly 0.5 seconds is kept and one of 0.51 is dropped. The times 5.0 and 5.5
    // are exact in binary, so the first check really sits on the limit.
    pruneRipples(state, 5.5);
    EXPECT_EQ(state.ripples.size(), 1u);
    pruneRipples(state, 5.51);
    EXPECT_TRUE(state.ripples.empty());
}

TEST(DemoGeometryTest, UnitsWindowAndMenuBar) {
    // One unit is a 900th of the picture's height: 1200 / 900 is 1.3333. The window is 680 by 440
    // units, which makes 906.67 by 586.67 pixels here, and the menu bar's 30 units make 40.
    EXPECT_NEAR(demo::unit(1200), 1.3333, 1e-4);
    EXPECT_NEAR(demo::unit(800), 0.8889, 1e-4);
    const demo::Rect window = demo::windowRect(1920, 1200);
    EXPECT_NEAR(window.width, 906.67, 0.01);
    EXPECT_NEAR(window.height, 586.67, 0.01);
    EXPECT_NEAR(window.midX(), 960, 1e-9);
    EXPECT_NEAR(demo::menuBar(1920, 1200).height, 40, 1e-9);
}

TEST(DemoGeometryTest, ListRowsFollowTheScroll) {
    // Rows are 30 units high, and scrolling by 45 moves them down one and a half rows. Row -2
    // starts at -60 + 45 = -15, partly above the list, so it is the first one visible; the range
    // to draw runs from one row before it to five after.
    const auto rows = demo::listRows(45);
    EXPECT_EQ(rows.first, -2);
    EXPECT_EQ(rows.lowest, -3);
    EXPECT_EQ(rows.highest, 3);
    const double u = demo::unit(900);
    const demo::Rect list = demo::listBox(demo::windowRect(1440, 900), u);
    // At a height of 900 the unit is 1, and row -1 starts at -30 + 45 = 15 below the list's top.
    EXPECT_NEAR(demo::rowTop(list, u, -1, 45), list.y + 15 * u, 1e-9);
    EXPECT_EQ(demo::listRows(0).first, 0);
    // Scrolled the other way, row 2 starts at 60 - 61 = -1, just above the top edge.
    EXPECT_EQ(demo::listRows(-61).first, 2);
}

TEST(DemoGeometryTest, RippleAndRing) {
    // Halfway through its half second a ripple has radius 27 and alpha 0.45. From 0.5 on the alpha
    // stays at 0 and doesn't turn negative, and an age below zero still gives a usable radius of
    // 10.
    EXPECT_NEAR(demo::rippleLook(0.25).radius, 27, 1e-9);
    EXPECT_NEAR(demo::rippleLook(0.25).alpha, 0.45, 1e-9);
    EXPECT_EQ(demo::rippleLook(0.5).alpha, 0);
    EXPECT_EQ(demo::rippleLook(3).alpha, 0);
    EXPECT_EQ(demo::rippleLook(-1).radius, 10);
    // The ring fills once a minute: 120 seconds is the start of a new turn, 15 seconds is a
    // quarter of it, and 179.999 is nearly full again.
    EXPECT_EQ(demo::ringSweep(120), 0);
    EXPECT_NEAR(demo::ringSweep(179.999), 2 * M_PI, 1e-3);
    EXPECT_NEAR(demo::ringSweep(15), M_PI / 2, 1e-9);
}

TEST(DemoSourceTest, FrameIntervals) {
    using std::chrono::duration;
    auto seconds = [](Duration d) { return duration<double>(d).count(); };
    // The requested rate is held between 1 and 30 frames a second. The lower limit also keeps a
    // rate of 0 from dividing by zero.
    EXPECT_NEAR(seconds(DemoSource::frameInterval(60)), 1.0 / 30, 1e-9);
    EXPECT_NEAR(seconds(DemoSource::frameInterval(24)), 1.0 / 24, 1e-9);
    EXPECT_NEAR(seconds(DemoSource::frameInterval(0)), 1.0, 1e-9);
    EXPECT_NEAR(seconds(DemoSource::frameInterval(-7)), 1.0, 1e-9);
}

// Makes a display with one pixel per point, so the point sizes in the tests can be read as pixel
// sizes.
DisplayInfo display(double pointWidth, double pointHeight) {
    DisplayInfo info;
    info.id = 1;
    info.pointWidth = pointWidth;
    info.pointHeight = pointHeight;
    // A size that is no number has no pixels (converting NaN would be undefined).
    info.pixelWidth = std::isfinite(pointWidth) ? static_cast<int64_t>(pointWidth) : 0;
    info.pixelHeight = std::isfinite(pointHeight) ? static_cast<int64_t>(pointHeight) : 0;
    return info;
}

struct Bgra {
    int b, g, r;
};
Bgra pixel(const Frame& frame, int x, int y) {
    // Rows are found by stride, which may be larger than four bytes times the width. The fourth
    // byte of the pixel is left out.
    const uint8_t* p = frame.planes[0] + static_cast<ptrdiff_t>(y) * frame.strides[0] + x * 4;
    return {p[0], p[1], p[2]};
}

TEST(DemoSourceTest, SnapshotSizes) {
    // Snapshots are at most 960 wide, whatever is asked for: 960 × 982 / 1512 is 623.5, cut to
    // 623.
    EXPECT_EQ(DemoSource::snapshotSize(display(1512, 982), 2000), (std::pair{960, 623}));
    EXPECT_EQ(DemoSource::snapshotSize(display(1440, 900), 720), (std::pair{720, 450}));
    EXPECT_EQ(DemoSource::snapshotSize(display(1440, 900), 0), (std::pair{0, 0}));
    // A width of 0 counts as 1, which avoids a division by zero: 10 × 900 / 1 gives 9000. A size
    // that is NaN gives an empty picture instead.
    EXPECT_EQ(DemoSource::snapshotSize(display(0, 900), 10), (std::pair{10, 9000}));
    EXPECT_EQ(DemoSource::snapshotSize(display(NAN, NAN), 100), (std::pair{0, 0}));
}

// A rendered 1280 × 800 picture: the window body, the wallpaper's corner and
// the menu bar's blend; the pointer only in live frames.
TEST(DemoSourceTest, DrawnPictureHasTheTableColours) {
    DemoPainter painter("Test <Mac>");
    std::unique_ptr<Frame> live = Frame::make(PixelFormat::bgra, 1280, 800);
    std::unique_ptr<Frame> still = Frame::make(PixelFormat::bgra, 1280, 800);
    DemoState state;
    state.pointer = {0.2, 0.8};  // over the wallpaper, away from window and dock
    // Both pictures share the state and the time and differ in the flag that shows the pointer, so
    // a difference at the pointer's place comes from that flag.
    painter.paint(*live, state, true, 0);
    painter.paint(*still, state, false, 0);

    // Window body (0.975, 0.975, 0.98) at alpha 0.97 over the wallpaper: near white.
    const Bgra body = pixel(*live, 914, 364);  // right of the value rows
    // The body alone gives 0.975 × 0.97 × 255, about 241. The wallpaper behind it can add up to
    // 0.03 × 255, about 8, and the tolerance covers that.
    EXPECT_NEAR(body.r, 246, 6);
    EXPECT_NEAR(body.b, 247, 6);
    // The wallpaper starts at (0.04, 0.08, 0.25); the menu bar is white at 0.2 over it.
    const Bgra bar = pixel(*live, 1, 1);
    // The wallpaper keeps 0.8 of its strength under the bar and the white adds 0.2 × 255 = 51, so
    // red comes to about 59.
    EXPECT_NEAR(bar.r, 0.04 * 255 * 0.8 + 51, 4);
    EXPECT_NEAR(bar.g, 0.08 * 255 * 0.8 + 51, 4);
    EXPECT_NEAR(bar.b, 0.25 * 255 * 0.8 + 51, 4);
    // At a height of 800 the menu bar ends near y = 27, so row 40 shows the wallpaper without the
    // white over it.
    const Bgra wallpaper = pixel(*live, 1, 40);
    EXPECT_NEAR(wallpaper.b, 0.25 * 255, 8);
    EXPECT_LT(wallpaper.r, 30);

    // The pointer's black fill just inside its tip.
    const int px = 256 + 3, py = 640 + 8;
    // The tip is at 0.2 × 1280 = 256 and 0.8 × 800 = 640; the sample lies 3 pixels right and 8
    // below it, inside the arrow.
    const Bgra arrow = pixel(*live, px, py);
    EXPECT_LT(arrow.r + arrow.g + arrow.b, 30);
    // The same pixel without a pointer is clearly brighter, which proves that the dark value came
    // from the arrow and not from the wallpaper.
    const Bgra noArrow = pixel(*still, px, py);
    EXPECT_GT(noArrow.r + noArrow.g + noArrow.b, 100);
}

TEST(DemoSourceTest, SnapshotWithoutStartShowsNoPointerAndCompresses) {
    auto source = std::make_shared<DemoSource>("Mac", std::make_shared<QueueScheduler>());
    source->apply(InputEvent::PointerAbsolute{0.2, 0.8});
    FrameRef image;
    source->snapshot(display(1440, 900), 720, [&](FrameRef taken) { image = std::move(taken); });
    // The image is read straight after the call, so a snapshot has to answer before it returns,
    // even on a source that wasn't started.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 720);
    EXPECT_EQ(image->height, 450);
    // The pointer was moved to this place, 144 and 360 in a picture of 720 by 450. A dark pixel
    // here would mean that the arrow was drawn into the snapshot.
    const Bgra under = pixel(*image, static_cast<int>(0.2 * 720) + 2, static_cast<int>(0.8 * 450) + 5);
    EXPECT_GT(under.r + under.g + under.b, 100);
    auto jpeg = jpegData(*image, 0.62);
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 4u);
    // A JPEG stream begins with the marker bytes FF D8.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    // Starts out as a real frame so that the check below can tell an empty answer from a callback
    // that wasn't called.
    FrameRef none = std::make_shared<Frame>();
    source->snapshot(display(1440, 900), 0, [&](FrameRef taken) { none = std::move(taken); });
    EXPECT_FALSE(none);
}

TEST(DemoSourceTest, RunningSourceDeliversFramesOnItsClockUntilStopped) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<DemoSource>("Mac", scheduler);
    std::vector<int64_t> times;  // frames arrive on the source's queue while the test advances
    source->onFrame = [&](FrameRef frame, int64_t time) {
        EXPECT_EQ(frame->width, 320);
        times.push_back(time);
    };
    // Taken before the start, this is the zero point against which the frame stamps are compared.
    const int64_t startMicros = mediaMicros(scheduler->monotonicNow());
    bool started = false;
    source->start(display(1440, 900), 320, 200, 60, true, [&](Result<void> result) { started = result.ok(); });
    // The start reports its result at once, before the scheduler has been moved.
    EXPECT_TRUE(started);

    // 30 a second at most, although 60 were asked for: one at once, then one
    // every thirtieth of a second, stamped with the time it was drawn.
    const auto thirtieth = DemoSource::frameInterval(30);
    // Frames fall due at 0, 1/30 and so on up to 29/30 of a second, which makes 30. Stopping a
    // millisecond short of the full second leaves out the 31st.
    scheduler->advance(std::chrono::seconds(1) - std::chrono::milliseconds(1));
    ASSERT_EQ(times.size(), 30u);
    for (size_t k = 0; k < times.size(); ++k) {
        // The due time is multiplied first and rounded to microseconds afterwards, so rounding
        // doesn't add up over the frames. One microsecond is allowed for the stamp's own rounding.
        const auto due = std::chrono::duration_cast<std::chrono::microseconds>(thirtieth * static_cast<int>(k));
        EXPECT_NEAR(times[k] - startMicros, due.count(), 1) << "frame " << k;
    }

    source->stop(nullptr);
    // A stop leaves no timer waiting, and it accepts a missing completion. Moving the clock
    // another second then shows that no further frame comes.
    EXPECT_EQ(scheduler->pendingCount(), 0);
    scheduler->advance(std::chrono::seconds(1));
    EXPECT_EQ(times.size(), 30u) << "a frame arrived after stop";
}

}  // namespace
}  // namespace vestrel
