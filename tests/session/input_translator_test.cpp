/*
 * Checks, without an X server, how viewer input events become the operations to post. Events go
 * into an InputTranslator, and the Plan that comes back is compared with the exact operations
 * expected, in order except for releaseAll. The translator remembers held keys and buttons,
 * fractions of a pixel and the scroll remainder between calls, so tests of single results use a
 * fresh one per case, while sequences share one and depend on their order. A plan can be empty for
 * two reasons: the event was ignored, or it was understood and needed nothing posted. The tests
 * tell these apart through the ignored flag.
 */
#include "session/input/input_translator.hpp"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cmath>
#include <limits>

namespace vestrel::input {
namespace {

// The offset and the unequal sides make a mix-up of x with y, or a forgotten origin, show in the
// results.
constexpr Rect kDisplay{100, 50, 200, 100};  // pixels 100..299 by 50..149

using Ops = std::vector<Operation>;

// Returns a copy, so it can be called on the temporary Plan that translate returns.
Ops ops(const Plan& plan) { return plan.operations; }

// The default flags of 0 mean that no modifier is held. For an ordinary key that isn't neutral: a
// modifier still down is released before the key is pressed.
InputEvent key(std::uint16_t code, bool down, std::uint64_t flags = 0, bool isRepeat = false) {
    return InputEvent::Key{code, down, flags, isRepeat};
}

InputEvent press(MouseButton button, bool down, std::int64_t clickCount = 1) {
    return InputEvent::Button{button, down, clickCount};
}

// One wheel click is a press and a release of the wheel's button, so n clicks give 2n operations.
Ops wheel(unsigned button, int clicks) {
    Ops result;
    for (int i = 0; i < clicks; ++i) {
        result.push_back(PressButton{button, true, 1});
        result.push_back(PressButton{button, false, 1});
    }
    return result;
}

TEST(InputTranslator, PointerPositionsLandInsideTheWatchedDisplay) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        InputEvent event;
        // Where the pointer is now, as the caller knows it; relative moves start from it, and
        // absolute ones don't need it.
        std::optional<PointerPosition> pointer;
        std::optional<MovePointer> expected;  // absent: ignored
    };
    // Halves are rounded on the delta and not on the sum: from y 100, -2.5 becomes -3 and gives
    // 97, while rounding 97.5 itself away from zero would give 98. Positions are clamped after the
    // move, so a pointer at (5000, -30) comes to (299, 50) even with a delta of zero.
    const Case cases[] = {
        {"absolute beyond the right and above the top", InputEvent::PointerAbsolute{1.5, -0.2}, {}, MovePointer{299, 50, std::nullopt}},
        {"absolute origin", InputEvent::PointerAbsolute{0, 0}, {}, MovePointer{100, 50, std::nullopt}},
        {"absolute centre", InputEvent::PointerAbsolute{0.5, 0.5}, {}, MovePointer{200, 100, std::nullopt}},
        {"absolute 1.0 is the last pixel, not the neighbour's first", InputEvent::PointerAbsolute{1, 1}, {},
         MovePointer{299, 149, std::nullopt}},
        {"absolute not a number", InputEvent::PointerAbsolute{std::nan(""), 0.5}, {}, std::nullopt},
        {"absolute infinite", InputEvent::PointerAbsolute{0.5, inf}, {}, std::nullopt},
        {"relative stops one pixel inside the right and bottom", InputEvent::PointerRelative{50, 50},
         PointerPosition{290, 140}, MovePointer{299, 149, std::nullopt}},
        {"relative stops at the left and top", InputEvent::PointerRelative{-1000, -1000}, PointerPosition{110, 60},
         MovePointer{100, 50, std::nullopt}},
        {"relative rounds halves away from zero", InputEvent::PointerRelative{2.5, -2.5}, PointerPosition{150, 100},
         MovePointer{153, 97, std::nullopt}},
        {"relative from an unknown position starts at the centre", InputEvent::PointerRelative{1, 1}, std::nullopt,
         MovePointer{201, 101, std::nullopt}},
        {"relative from another monitor comes onto this one", InputEvent::PointerRelative{0, 0},
         PointerPosition{5000, -30}, MovePointer{299, 50, std::nullopt}},
        {"relative huge delta", InputEvent::PointerRelative{1e300, -1e300}, PointerPosition{150, 100},
         MovePointer{299, 50, std::nullopt}},
        {"relative not a number", InputEvent::PointerRelative{std::nan(""), 0}, PointerPosition{150, 100},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A new translator for each case, so that no fraction left by one relative move shifts the
        // next.
        InputTranslator translator;
        translator.setBounds(kDisplay);
        Plan plan = translator.translate(c.event, c.pointer);
        if (c.expected) {
            EXPECT_EQ(ops(plan), Ops{*c.expected}) << c.name;
            EXPECT_FALSE(plan.ignored) << c.name;
        } else {
            EXPECT_TRUE(plan.operations.empty()) << c.name;
            EXPECT_TRUE(plan.ignored) << c.name;
        }
    }
}

// A fraction lost to rounding is kept for the next move; without that, steps of 0.4 would never
// move the pointer. The sums go 0.4 (stay), 0.8 (one pixel, -0.2 left), 0.2 (stay), 0.6 (one
// pixel, -0.4 left), 0 (stay).
TEST(InputTranslator, SmallRelativeMovesAddUp) {
    InputTranslator t;
    t.setBounds(kDisplay);
    PointerPosition at{150, 100};
    std::vector<int> xs;
    for (int i = 0; i < 5; ++i) {
        auto move = std::get<MovePointer>(t.translate(InputEvent::PointerRelative{0.4, -0.4}, at).operations.at(0));
        // The whole-pixel position is fed back, as a real pointer would report it, so the fraction
        // can only come from the translator.
        at = {move.x, move.y};
        xs.push_back(move.x);
    }
    EXPECT_EQ(xs, (std::vector<int>{150, 151, 151, 152, 152}));
    EXPECT_EQ(at.y, 98);
}

TEST(InputTranslator, PointerEventsWaitForADisplay) {
    InputTranslator translator;
    translator.setBounds(Rect{0, 0, 0, 768});  // an empty rectangle is no display
    // A rectangle with no width counts as none at all, though its height is valid, which also
    // keeps positions from being clamped to an empty range.
    EXPECT_FALSE(translator.bounds());
    Plan plan = translator.translate(InputEvent::PointerAbsolute{0.5, 0.5});
    EXPECT_TRUE(plan.operations.empty());
    EXPECT_TRUE(plan.ignored);
}

// First means first in the order left, right, middle, and not the one pressed earliest: left takes
// over from a right button that was already down, and right comes back once left is released.
TEST(InputTranslator, MovesWhileAButtonIsHeldAreDragsOfTheFirstHeldButton) {
    InputTranslator t;
    t.setBounds(kDisplay);
    // Each call asks for the same point and still gets a move, so a move to an unchanged position
    // isn't dropped.
    auto dragOfNextMove = [&] {
        auto plan = t.translate(InputEvent::PointerAbsolute{0.5, 0.5});
        return std::get<MovePointer>(plan.operations.at(0)).drag;
    };
    EXPECT_EQ(dragOfNextMove(), std::nullopt);
    t.translate(press(MouseButton::right, true));
    EXPECT_EQ(dragOfNextMove(), MouseButton::right);
    t.translate(press(MouseButton::left, true));
    EXPECT_EQ(dragOfNextMove(), MouseButton::left);
    t.translate(press(MouseButton::middle, true));
    t.translate(press(MouseButton::left, false));
    EXPECT_EQ(dragOfNextMove(), MouseButton::right);
    t.translate(press(MouseButton::right, false));
    EXPECT_EQ(dragOfNextMove(), MouseButton::middle);
    t.translate(press(MouseButton::middle, false));
    EXPECT_EQ(dragOfNextMove(), std::nullopt);
}

// Click counts are held between 1 and the largest int: 0 and -5 become 1, and the largest 64-bit
// count becomes the largest int and doesn't wrap to a negative one.
TEST(InputTranslator, ButtonsWithTheirClickCounts) {
    struct Case {
        MouseButton button;
        std::int64_t clickCount;
        PressButton down;
    };
    const Case cases[] = {
        {MouseButton::left, 0, {kLeftButton, true, 1}},
        {MouseButton::left, -5, {kLeftButton, true, 1}},
        {MouseButton::right, 1, {kRightButton, true, 1}},
        {MouseButton::middle, 2, {kMiddleButton, true, 2}},
        {MouseButton::left, 3, {kLeftButton, true, 3}},
        {MouseButton::left, std::numeric_limits<std::int64_t>::max(),
         {kLeftButton, true, std::numeric_limits<int>::max()}},
    };
    for (const auto& c : cases) {
        InputTranslator t;
        EXPECT_EQ(ops(t.translate(press(c.button, true, c.clickCount))), Ops{c.down}) << c.clickCount;
        // The release carries the same limited count as its press.
        PressButton up = c.down;
        up.down = false;
        EXPECT_EQ(ops(t.translate(press(c.button, false, c.clickCount))), Ops{up}) << c.clickCount;
    }
    // A release of a button this viewer never pressed isn't posted.
    InputTranslator t;
    EXPECT_TRUE(t.translate(press(MouseButton::left, false)).operations.empty());
}

// A click takes 40 units, and each axis carries its own remainder, with its sign. All steps share
// one translator, so each expected result depends on the steps above it.
TEST(InputTranslator, ScrollingAddsUpToWheelClicksAndCarriesTheRest) {
    InputTranslator t;
    auto scroll = [&](double dx, double dy, ScrollPhase phase = ScrollPhase::changed) {
        return t.translate(InputEvent::Scroll{dx, dy, phase});
    };
    EXPECT_TRUE(ops(scroll(0, 30)).empty());               // 30 carried
    EXPECT_EQ(ops(scroll(0, 30)), wheel(kWheelUp, 1));     // 60: one click, 20 carried
    EXPECT_EQ(ops(scroll(0, -100)), wheel(kWheelDown, 2));  // -80: two clicks down, nothing carried
    EXPECT_TRUE(ops(scroll(0, -39.5)).empty());
    EXPECT_EQ(ops(scroll(0, 79.5)), wheel(kWheelUp, 1));    // 40 exactly
    EXPECT_EQ(ops(scroll(45, 0)), wheel(kWheelLeft, 1));    // 5 carried on the horizontal axis
    EXPECT_EQ(ops(scroll(-45, 0)), wheel(kWheelRight, 1));  // -40
    // Momentum scrolls like any delta; phases don't reset the carry.
    EXPECT_TRUE(ops(scroll(0, 20, ScrollPhase::began)).empty());
    EXPECT_EQ(ops(scroll(0, 20, ScrollPhase::momentum)), wheel(kWheelUp, 1));
    EXPECT_TRUE(ops(scroll(0, 39, ScrollPhase::ended)).empty());
    // A wild amount scrolls a bounded distance and leaves no carry behind.
    EXPECT_EQ(ops(scroll(0, 1e300)), wheel(kWheelUp, kMaxWheelClicksPerEvent));
    // The 39 from the step before the huge one is gone as well: had it stayed, 39 + 39 = 78 would
    // have made a click here.
    EXPECT_TRUE(ops(scroll(0, 39)).empty());
    // One bad axis drops the whole event. The dy of 40 is valid, and on top of the 39 carried it
    // would have clicked.
    auto nan = scroll(std::nan(""), 40);
    EXPECT_TRUE(nan.operations.empty());
    EXPECT_TRUE(nan.ignored);
    EXPECT_EQ(ops(scroll(0, 1)), wheel(kWheelUp, 1));  // 39 + 1: the bad event changed nothing
}

// The translator compares the modifiers in the flags with those it holds and posts only the
// difference, around the key. A modifier pressed for the flags goes up with the key, while one
// pressed by its own key stays until that key is released.
TEST(InputTranslator, KeysWithModifierFlagsAndModifierKeys) {
    struct Step {
        InputEvent event;
        Ops expected;
    };
    struct Case {
        const char* name;
        // Steps run in order on one translator, since what is posted depends on what earlier steps
        // left held.
        std::vector<Step> steps;
    };
    // Bits of the event's flags. Command and Control both end up as the Control keysym, so a
    // release of one must not lift it while the other is still held.
    const std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
    // Key codes are positions on the keyboard: 0 is A, 1 is S, 8 is C. In the right-hand case,
    // code 62 posts nothing because code 54 already holds the same right Control. The modifier
    // keys there come with flags of 0 and still don't release each other; that happens only for
    // ordinary keys, as the S case shows.
    const Case cases[] = {
        {"flags alone hold Shift for the key",
         {{key(0, true, shift), {PressKey{XK_Shift_L, true}, PressKey{XK_a, true}}},
          {key(0, false, shift), {PressKey{XK_a, false}, PressKey{XK_Shift_L, false}}}}},
        {"Command is Control and Option is Alt",
         {{key(8, true, command | option), {PressKey{XK_Control_L, true}, PressKey{XK_Alt_L, true}, PressKey{XK_c, true}}},
          {key(8, false, command | option), {PressKey{XK_c, false}, PressKey{XK_Control_L, false}, PressKey{XK_Alt_L, false}}}}},
        {"a pressed modifier key stays down over its keys",
         {{key(56, true, shift), {PressKey{XK_Shift_L, true}}},
          {key(0, true, shift), {PressKey{XK_a, true}}},
          {key(0, false, shift), {PressKey{XK_a, false}}},
          {key(56, false), {PressKey{XK_Shift_L, false}}}}},
        {"Control held as Command and as Control goes up with the last of them",
         {{key(55, true, command), {PressKey{XK_Control_L, true}}},
          {key(59, true, command | control), {}},
          {key(55, false, control), {}},
          {key(59, false), {PressKey{XK_Control_L, false}}}}},
        {"the right-hand modifiers are keys of their own",
         {{key(54, true), {PressKey{XK_Control_R, true}}},
          {key(60, true), {PressKey{XK_Shift_R, true}}},
          {key(61, true), {PressKey{XK_Alt_R, true}}},
          {key(62, true), {}}}},
        {"flags without a held modifier release it before the key",
         {{key(56, true, shift), {PressKey{XK_Shift_L, true}}},
          {key(1, true, 0), {PressKey{XK_Shift_L, false}, PressKey{XK_s, true}}},
          {key(56, false), {}}}},
        {"a repeated press is posted again",
         {{key(0, true, 0, false), {PressKey{XK_a, true}}},
          {key(0, true, 0, true), {PressKey{XK_a, true}}},
          {key(0, false), {PressKey{XK_a, false}}}}},
        {"the function key and releases of keys never pressed post nothing",
         {{key(63, true), {}}, {key(0, false), {}}, {key(56, false), {}}}},
        {"caps lock is a key of its own",
         {{key(57, true), {PressKey{XK_Caps_Lock, true}}}, {key(57, false), {PressKey{XK_Caps_Lock, false}}}}},
        {"editing and navigation keys",
         {{key(36, true), {PressKey{XK_Return, true}}},
          {key(117, true), {PressKey{XK_Delete, true}}},
          {key(123, true), {PressKey{XK_Left, true}}},
          {key(122, true), {PressKey{XK_F1, true}}}}},
    };
    for (const auto& c : cases) {
        InputTranslator t;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            Plan plan = t.translate(c.steps[i].event);
            EXPECT_EQ(ops(plan), c.steps[i].expected) << c.name << ", step " << i;
            // An empty result isn't an ignored event: a second Control, the function key or a
            // stray release is understood and just needs nothing posted.
            EXPECT_FALSE(plan.ignored) << c.name << ", step " << i;
        }
    }
}

TEST(InputTranslator, UnknownKeyCodesAreIgnored) {
    InputTranslator t;
    for (std::uint16_t code : {52, 66, 108, 127, 128, 65535}) {
        Plan plan = t.translate(key(code, true));
        EXPECT_TRUE(plan.operations.empty()) << code;
        EXPECT_TRUE(plan.ignored) << code;
    }
    // An ignored press must not be remembered as held, or releaseAll would later try to release a
    // key that never went down.
    EXPECT_FALSE(t.holdsAnything());
}

TEST(InputTranslator, TextBecomesOneKeysymPerCodePoint) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> keysyms;
    };
    // Return and Tab have keysyms of their own, a carriage return with its line feed is one
    // Return, and other control characters are dropped. After a broken sequence, decoding goes on
    // at the next byte that can start a character: the lone 0xC3 is lost, but the parenthesis
    // behind it is kept.
    const Case cases[] = {
        {"ab\n\ncd", {XK_a, XK_b, XK_Return, XK_Return, XK_c, XK_d}},
        {"é€😀", {0xE9, 0x10020AC, 0x101F600}},  // outside the BMP the code point comes whole
        {"A b\t!", {XK_A, XK_space, XK_b, XK_Tab, XK_exclam}},
        {"x\r\ny", {XK_x, XK_Return, XK_y}},
        {"\x01\x7f", {}},
        {"a\xff\xc3(b\xed\xa0\x80", {XK_a, XK_parenleft, XK_b}},  // broken UTF-8 and a surrogate are left out
        {"\xf0\x9f\x98", {}},                                     // cut in the middle of a character
    };
    for (const auto& c : cases) EXPECT_EQ(keysymsForText(c.text), c.keysyms) << c.text;
}

TEST(InputTranslator, TextIsTypedWithTheModifiersLetGo) {
    InputTranslator t;
    t.translate(key(56, true, 0x20000));
    // A Shift still held would change what the taps produce, so it is released for the text. It is
    // pressed again afterwards because the viewer still holds the key, and its later release has
    // to find it down.
    EXPECT_EQ(ops(t.translate(InputEvent::Text{"hi"})),
              (Ops{PressKey{XK_Shift_L, false}, TapKeys{{XK_h, XK_i}}, PressKey{XK_Shift_L, true}}));
    // With no text to type, the held Shift isn't released and pressed for nothing.
    Plan empty = t.translate(InputEvent::Text{""});
    EXPECT_TRUE(empty.operations.empty());
    EXPECT_TRUE(empty.ignored);
}

TEST(InputTranslator, SystemActions) {
    struct Case {
        SystemAction action;
        std::optional<Operation> expected;  // absent: no counterpart here
    };
    // Actions with a key become taps of its keysym, while those without one become requests to the
    // desktop. Three different actions open the same thing here, through Super. The value 99 is
    // outside the enumerators listed and is ignored like an action with no counterpart.
    const Case cases[] = {
        {SystemAction::missionControl, TapKeys{{XK_Super_L}}},
        {SystemAction::launchpad, TapKeys{{XK_Super_L}}},
        {SystemAction::spotlight, TapKeys{{XK_Super_L}}},
        {SystemAction::showDesktop, Desktop{DesktopAction::toggleShowDesktop}},
        {SystemAction::spaceLeft, Desktop{DesktopAction::previousDesktop}},
        {SystemAction::spaceRight, Desktop{DesktopAction::nextDesktop}},
        {SystemAction::lockScreen, Desktop{DesktopAction::lockScreen}},
        {SystemAction::sleepDisplay, Desktop{DesktopAction::sleepDisplay}},
        {SystemAction::volumeUp, TapKeys{{XF86XK_AudioRaiseVolume}}},
        {SystemAction::volumeDown, TapKeys{{XF86XK_AudioLowerVolume}}},
        {SystemAction::mute, TapKeys{{XF86XK_AudioMute}}},
        {SystemAction::brightnessUp, TapKeys{{XF86XK_MonBrightnessUp}}},
        {SystemAction::brightnessDown, TapKeys{{XF86XK_MonBrightnessDown}}},
        {SystemAction::playPause, TapKeys{{XF86XK_AudioPlay}}},
        {SystemAction::nextTrack, TapKeys{{XF86XK_AudioNext}}},
        {SystemAction::previousTrack, TapKeys{{XF86XK_AudioPrev}}},
        {SystemAction::screenshot, TapKeys{{XK_Print}}},
        {SystemAction::appExpose, std::nullopt},
        {SystemAction::dictation, std::nullopt},
        {SystemAction::doNotDisturb, std::nullopt},
        {static_cast<SystemAction>(99), std::nullopt},
    };
    for (const auto& c : cases) {
        InputTranslator t;
        Plan plan = t.translate(InputEvent::Action{c.action});
        if (c.expected) {
            EXPECT_EQ(ops(plan), Ops{*c.expected}) << static_cast<int>(c.action);
        } else {
            EXPECT_TRUE(plan.operations.empty()) << static_cast<int>(c.action);
            EXPECT_TRUE(plan.ignored) << static_cast<int>(c.action);
        }
    }
}

TEST(InputTranslator, ReleaseAllLetsGoOfEverythingHeld) {
    InputTranslator t;
    t.translate(key(55, true));               // Control (as Command)
    // The flags hold Shift and Command. The Control that stands for Command is already down from
    // key 55, so only Shift is added.
    t.translate(key(0, true, 0x120000));      // Shift from the flags, then a
    // This event has flags of 0, yet the Shift held for the A key stays down: it is still among
    // the releases expected below.
    t.translate(key(57, true));               // caps lock
    t.translate(press(MouseButton::left, true));
    t.translate(press(MouseButton::middle, true));
    // Leaves a remainder of 30. If it outlived releaseAll, the scroll of 10 further down would
    // complete the 40 units of a click.
    t.translate(InputEvent::Scroll{0, 30, ScrollPhase::changed});
    ASSERT_TRUE(t.holdsAnything());
    Ops released = ops(t.releaseAll());
    Ops expected{PressKey{XK_Caps_Lock, false}, PressKey{XK_a, false},          PressKey{XK_Shift_L, false},
                 PressKey{XK_Control_L, false}, PressButton{kLeftButton, false, 1}, PressButton{kMiddleButton, false, 1}};
    // The releases are compared without regard to their order. The expected ones are all
    // different, so the same count with each one found means that nothing is missing, extra or
    // released twice.
    EXPECT_EQ(released.size(), expected.size());
    for (const auto& op : expected) EXPECT_NE(std::find(released.begin(), released.end(), op), released.end());
    EXPECT_FALSE(t.holdsAnything());
    // A second call finds nothing held, so it can be repeated without posting releases again.
    EXPECT_TRUE(ops(t.releaseAll()).empty());
    // Nothing is carried over either: the scroll remainder went too.
    EXPECT_TRUE(ops(t.translate(InputEvent::Scroll{0, 10, ScrollPhase::changed})).empty());
    // Releases that arrive afterwards for what was let go post nothing.
    EXPECT_TRUE(ops(t.translate(key(0, false))).empty());
    // The button was let go by releaseAll, so the viewer's own late release counts as one for a
    // button that was never pressed.
    EXPECT_TRUE(ops(t.translate(press(MouseButton::left, false))).empty());
}

}  // namespace
}  // namespace vestrel::input
