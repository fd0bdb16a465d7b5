// The injector on a real X server (an Xvfb of this test's own), read back by a
// test client window as an application would see the input.

#include "session/input/input_injector.hpp"

// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "support/base/manual_scheduler.hpp"
#include "support/private_xvfb.hpp"
#include "support/x_input_window.hpp"
#include "support/required_service.hpp"
#include "support/x_monitors.hpp"

namespace vestrel {
namespace {

// Each test gets a server of its own, so keyboard mappings, monitors and held keys don't leak from
// one test into the next. The injector posts through the executor's connection, and the client
// reads on another one.
class InjectorOnXvfb : public ::testing::Test {
protected:
    // The server comes first because the parts below all connect by its name. DISPLAY only decides
    // whether to skip; its value isn't used for a connection.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
        xvfb = std::make_unique<test::PrivateXvfb>();
        if (xvfb->name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
        client = std::make_unique<test::XInputWindow>(xvfb->name());
        ASSERT_TRUE(client->ok());
        displays = std::make_shared<X11DisplayServer>(xvfb->name());
        executor = makeX11InputExecutor(xvfb->name());
        ASSERT_TRUE(executor->isConnected());
        // The factory captures the name by value, so it stays usable whenever SpareKeys calls it
        // and doesn't depend on this fixture's members.
        spareKeys = SpareKeys::make(scheduler, [name = xvfb->name()] { return makeX11InputExecutor(name); });
        injector = std::make_unique<InputInjector>(executor, displays, spareKeys);
    }
    // The injector goes before the parts it was built from, and these go while the server still
    // runs.
    void TearDown() override {
        injector.reset();
        executor.reset();
        spareKeys.reset();
        client.reset();
    }

    // A missing event fails the test without stopping it. The XEvent returned then has type 0,
    // which is no X event type, so callers can tell it from a real one.
    XEvent expect(std::vector<int> types) {
        auto event = client->next(std::move(types));
        EXPECT_TRUE(event) << "no event arrived";
        return event.value_or(XEvent{});
    }
    // The keysym of the next key press, as the client reads it.
    unsigned long nextKeyPress() {
        // The type check keeps keysymOf from reading an event that never came. The 0 returned
        // instead is NoSymbol, which matches none of the expected keysyms.
        XEvent event = expect({KeyPress});
        return event.type == KeyPress ? client->keysymOf(event.xkey) : 0;
    }

    // Declared first, so destroyed last: displays isn't reset in TearDown and still goes before
    // the server does.
    std::unique_ptr<test::PrivateXvfb> xvfb;
    std::unique_ptr<test::XInputWindow> client;
    std::shared_ptr<DisplayServer> displays;
    std::shared_ptr<InputExecutor> executor;
    // Time moves only when a test calls advance, so the idle limit of the spare keys is tested to
    // the millisecond without waiting.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<SpareKeys> spareKeys;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(InjectorOnXvfb, PointerMovesLandInsideTheChosenMonitor) {
    Display* d = client->display();
    XRRScreenResources* resources = XRRGetScreenResources(d, DefaultRootWindow(d));
    ASSERT_TRUE(resources && resources->noutput > 0);
    // The id is copied out because the array it stands in is freed on the next line.
    RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    test::addMonitor(d, "VESTREL-LEFT", 0, 640, true, &output);
    test::addMonitor(d, "VESTREL-RIGHT", 640, 640, false, nullptr);
    // The monitors are made on the client's connection and read on another. Without the round trip
    // the server might not have them yet when displays asks.
    XSync(d, False);
    // A display is chosen by the atom of its monitor's name. True means the atom is only looked
    // up, so a monitor that wasn't added gives 0 and not a new atom.
    auto right = static_cast<std::uint32_t>(XInternAtom(d, "VESTREL-RIGHT", True));
    ASSERT_EQ(displays->activeMonitors().size(), 2u);

    injector->setDisplay(right);
    struct Case {
        InputEvent event;
        int x;
        int y;
    };
    // The order matters, since relative moves start where the case before left the pointer. The
    // right monitor covers x 640 to 1279 and y 0 to 799: 0.5 gives 640 + 320 = 960, and -5000 from
    // 1279 is held at 640 while y goes from 0 to 300.
    const Case cases[] = {
        {InputEvent::PointerAbsolute{0.5, 0.5}, 960, 400},
        {InputEvent::PointerAbsolute{1.5, -0.2}, 1279, 0},          // last column, top row: not off the screen
        {InputEvent::PointerRelative{-5000, 300}, 640, 300},      // stops at the monitor's left edge
        {InputEvent::PointerRelative{10.4, 0}, 650, 300},
        {InputEvent::PointerAbsolute{0, 1}, 640, 799},
    };
    for (const auto& c : cases) {
        injector->handle(c.event);
        XEvent motion = expect({MotionNotify});
        EXPECT_EQ(motion.xmotion.x_root, c.x);
        EXPECT_EQ(motion.xmotion.y_root, c.y);
    }
    // The server's own pointer position has to agree with the last motion event.
    EXPECT_EQ(client->pointer(), (std::pair{640, 799}));
}

TEST_F(InjectorOnXvfb, APressThenAMoveArrivesAsADrag) {
    injector->handle(InputEvent::PointerAbsolute{0.1, 0.1});
    expect({MotionNotify});
    injector->handle(InputEvent::Button{MouseButton::left, true, 1});
    XEvent press = expect({ButtonPress});
    EXPECT_EQ(press.xbutton.button, 1u);
    injector->handle(InputEvent::PointerAbsolute{0.5, 0.5});
    XEvent drag = expect({MotionNotify});
    // The state of an X event tells what was held just before it, so the button shows here and is
    // gone from the move after the release.
    EXPECT_TRUE(drag.xmotion.state & Button1Mask);
    injector->handle(InputEvent::Button{MouseButton::left, false, 1});
    EXPECT_EQ(expect({ButtonRelease}).xbutton.button, 1u);
    injector->handle(InputEvent::PointerAbsolute{0.6, 0.6});
    EXPECT_FALSE(expect({MotionNotify}).xmotion.state & Button1Mask);
    // Scrolling arrives as wheel clicks.
    injector->handle(InputEvent::Scroll{0, -80, ScrollPhase::changed});
    // A click takes 40 units, so -80 makes two, and X button 5 is the wheel turned down.
    EXPECT_EQ(expect({ButtonPress}).xbutton.button, 5u);
    EXPECT_EQ(expect({ButtonPress}).xbutton.button, 5u);
}

TEST_F(InjectorOnXvfb, ShiftAndAKeyGiveTheCapital) {
    // Key code 0 is the A key and 0x20000 the Shift flag. No Shift key was pressed, so the
    // injector has to press one first.
    injector->handle(InputEvent::Key{0, true, 0x20000, false});
    EXPECT_EQ(nextKeyPress(), static_cast<unsigned long>(XK_Shift_L));
    XEvent a = expect({KeyPress});
    EXPECT_TRUE(a.xkey.state & ShiftMask);
    EXPECT_EQ(client->keysymOf(a.xkey), static_cast<unsigned long>(XK_A));
    injector->handle(InputEvent::Key{0, false, 0x20000, false});
    // The shift pressed only for the flags goes with the key.
    expect({KeyRelease});
    XEvent shiftUp = expect({KeyRelease});
    EXPECT_EQ(client->keysymOf(shiftUp.xkey), static_cast<unsigned long>(XK_Shift_L));
}

TEST_F(InjectorOnXvfb, TextArrivesAsItsKeysymsAndTheSpareKeysGoBackOnceTypingIsIdle) {
    EXPECT_FALSE(injector->handle(InputEvent::Text{"é€😀\n"}));
    // Read after the text was typed, as a client that reads its queue late does.
    std::vector<unsigned long> typed;
    // Kept so that the mapping of these same keys can be looked up after typing.
    std::vector<int> keycodes;
    for (int i = 0; i < 4; ++i) {
        XEvent press = expect({KeyPress});
        keycodes.push_back(static_cast<int>(press.xkey.keycode));
        typed.push_back(client->keysymOf(press.xkey));
    }
    // Latin-1 characters are their own keysym; others are 0x1000000 plus the code point, so U+20AC
    // becomes 0x10020AC.
    EXPECT_EQ(typed, (std::vector<unsigned long>{XK_eacute, 0x10020AC, 0x101F600, XK_Return}));

    auto firstKeysymAt = [&](int keycode) {
        int per = 0;
        // Asks the server for the current mapping, where Xlib's cached copy could still show the
        // old one.
        KeySym* syms = XGetKeyboardMapping(client->display(), static_cast<KeyCode>(keycode), 1, &per);
        KeySym first = syms ? syms[0] : NoSymbol;
        if (syms) XFree(syms);
        return first;
    };
    scheduler->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(firstKeysymAt(keycodes[0]), static_cast<KeySym>(XK_eacute)) << "held a second after its last key";
    // The spare keys are empty again once typing has been idle that long.
    scheduler->advance(std::chrono::milliseconds(1));
    // Only the first three are checked: the fourth press was Return, which keeps its keysym.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(firstKeysymAt(keycodes[i]), static_cast<KeySym>(NoSymbol)) << keycodes[i];
}

TEST_F(InjectorOnXvfb, TextIsTypedAsWrittenWithCapsLockOn) {
    // A press and a release switch the lock on, and it stays on for the text below.
    injector->handle(InputEvent::Key{57, true, 0x10000, false});
    injector->handle(InputEvent::Key{57, false, 0x10000, false});
    EXPECT_EQ(nextKeyPress(), static_cast<unsigned long>(XK_Caps_Lock));
    injector->handle(InputEvent::Text{"aB"});
    std::vector<unsigned long> typed;
    // Three presses for two letters: one of them is a Shift, which is left out of the comparison.
    for (int i = 0; i < 3; ++i) {
        XEvent press = expect({KeyPress});
        unsigned long keysym = client->keysymOf(press.xkey);
        if (keysym != XK_Shift_L) typed.push_back(keysym);
    }
    EXPECT_EQ(typed, (std::vector<unsigned long>{XK_a, XK_B}));
}

TEST_F(InjectorOnXvfb, AMediaActionGivesItsKeysym) {
    injector->handle(InputEvent::Action{SystemAction::volumeUp});
    EXPECT_EQ(nextKeyPress(), static_cast<unsigned long>(XF86XK_AudioRaiseVolume));
    injector->handle(InputEvent::Action{SystemAction::screenshot});
    EXPECT_EQ(nextKeyPress(), static_cast<unsigned long>(XK_Print));
}

TEST_F(InjectorOnXvfb, AfterReleaseAllNoKeyAndNoButtonIsDown) {
    injector->handle(InputEvent::Key{55, true, 0x100000, false});  // Control, as Command
    injector->handle(InputEvent::Key{56, true, 0x120000, false});  // Shift
    // Control and Shift are already down and match the flags, so this adds one key press, three in
    // all.
    injector->handle(InputEvent::Key{0, true, 0x120000, false});
    injector->handle(InputEvent::Button{MouseButton::left, true, 1});
    injector->handle(InputEvent::Button{MouseButton::right, true, 1});
    // Waiting for the events first makes sure the server has handled the injector's requests
    // before its state is queried on the client's connection.
    for (int i = 0; i < 3; ++i) expect({KeyPress});
    for (int i = 0; i < 2; ++i) expect({ButtonPress});
    EXPECT_EQ(client->keysDown().size(), 3u);
    EXPECT_EQ(client->buttonMask(), static_cast<unsigned>(Button1Mask | Button3Mask));

    injector->releaseAll();
    // As above, the releases must have arrived before the key and button state is read.
    for (int i = 0; i < 3; ++i) expect({KeyRelease});
    for (int i = 0; i < 2; ++i) expect({ButtonRelease});
    EXPECT_TRUE(client->keysDown().empty());
    EXPECT_EQ(client->buttonMask(), 0u);
}

}  // namespace
}  // namespace vestrel
