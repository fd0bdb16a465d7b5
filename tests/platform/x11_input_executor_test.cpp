// The XTest executor on an Xvfb of the test's own: what the desktop's actions
// send to the window manager (the test client plays one), spare keys, and a
// display that goes away.

#include "platform/input_executor.hpp"

// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "support/private_xvfb.hpp"
#include "support/x_input_window.hpp"
#include "support/required_service.hpp"

namespace vestrel {
namespace {

class ExecutorOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
        xvfb = std::make_unique<test::PrivateXvfb>();
        if (xvfb->name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
        client = std::make_unique<test::XInputWindow>(xvfb->name());
        ASSERT_TRUE(client->ok());
        executor = makeX11InputExecutor(xvfb->name());
        ASSERT_TRUE(executor->isConnected());
    }

    Atom atom(const char* name) { return XInternAtom(client->display(), name, False); }
    void setCardinal(const char* name, long value) {
        XChangeProperty(client->display(), DefaultRootWindow(client->display()), atom(name), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    }
    // The test client becomes the window manager: it announces the EWMH
    // desktops and receives the requests sent to the root window.
    void actAsWindowManager() {
        Display* d = client->display();
        Atom supported[] = {atom("_NET_SHOWING_DESKTOP"), atom("_NET_CURRENT_DESKTOP"),
                            atom("_NET_NUMBER_OF_DESKTOPS")};
        XChangeProperty(d, DefaultRootWindow(d), atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(supported), 3);
        setCardinal("_NET_NUMBER_OF_DESKTOPS", 3);
        setCardinal("_NET_CURRENT_DESKTOP", 2);
        setCardinal("_NET_SHOWING_DESKTOP", 0);
        XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(d, False);
    }
    XClientMessageEvent nextRequest() {
        auto event = client->next({ClientMessage});
        EXPECT_TRUE(event) << "no request reached the window manager";
        return event ? event->xclient : XClientMessageEvent{};
    }

    std::unique_ptr<test::PrivateXvfb> xvfb;
    std::unique_ptr<test::XInputWindow> client;
    std::shared_ptr<InputExecutor> executor;
};

TEST_F(ExecutorOnXvfb, DesktopActionsAskTheWindowManager) {
    // No window manager: nothing to ask, and the executor says so.
    EXPECT_FALSE(executor->toggleShowingDesktop());
    EXPECT_FALSE(executor->switchDesktop(1));
    EXPECT_FALSE(executor->sleepDisplay());  // Xvfb has no DPMS

    actAsWindowManager();
    EXPECT_TRUE(executor->switchDesktop(1));  // already on the last: nothing to send
    EXPECT_TRUE(executor->switchDesktop(-1));
    executor->flush();
    XClientMessageEvent previous = nextRequest();
    EXPECT_EQ(previous.message_type, atom("_NET_CURRENT_DESKTOP"));
    EXPECT_EQ(previous.data.l[0], 1);

    EXPECT_TRUE(executor->toggleShowingDesktop());
    executor->flush();
    XClientMessageEvent show = nextRequest();
    EXPECT_EQ(show.message_type, atom("_NET_SHOWING_DESKTOP"));
    EXPECT_EQ(show.data.l[0], 1);
    setCardinal("_NET_SHOWING_DESKTOP", 1);  // the window manager shows it
    XSync(client->display(), False);
    EXPECT_TRUE(executor->toggleShowingDesktop());
    executor->flush();
    EXPECT_EQ(nextRequest().data.l[0], 0);
}

TEST_F(ExecutorOnXvfb, EmptyKeycodesTakeAKeysymAndGiveItBack) {
    EXPECT_EQ(executor->findKey(0x10020AC), std::nullopt);  // € has no key on this keyboard
    auto a = executor->findKey('a');
    auto capital = executor->findKey('A');
    ASSERT_TRUE(a && capital);
    EXPECT_FALSE(a->shifted);
    EXPECT_TRUE(capital->shifted);
    EXPECT_EQ(a->keycode, capital->keycode);

    auto empty = executor->emptyKeycodes();
    ASSERT_GE(empty.size(), 2u);
    EXPECT_TRUE(std::is_sorted(empty.rbegin(), empty.rend())) << "highest first";
    EXPECT_EQ(std::find(empty.begin(), empty.end(), a->keycode), empty.end());

    auto keysymsAt = [&](std::uint8_t keycode) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(client->display(), keycode, 1, &per);
        std::vector<KeySym> all(syms, syms + (syms ? per : 0));
        if (syms) XFree(syms);
        return all;
    };
    // sync() returns once the server has changed its map: another client sees it at once.
    executor->mapKeycode(empty[0], 0x10020AC);
    executor->mapKeycode(empty[1], 0x101F600);
    executor->sync();
    auto euro = keysymsAt(empty[0]);
    ASSERT_GE(euro.size(), 2u);
    EXPECT_EQ(euro[0], static_cast<KeySym>(0x10020AC));
    EXPECT_EQ(euro[1], static_cast<KeySym>(0x10020AC)) << "the same keysym with Shift";
    EXPECT_EQ(keysymsAt(empty[1])[0], static_cast<KeySym>(0x101F600));
    auto left = executor->emptyKeycodes();
    EXPECT_EQ(left.size(), empty.size() - 2);

    executor->mapKeycode(empty[0], NoSymbol);
    executor->mapKeycode(empty[1], NoSymbol);
    executor->sync();
    for (std::uint8_t keycode : {empty[0], empty[1]}) {
        for (KeySym sym : keysymsAt(keycode)) EXPECT_EQ(sym, static_cast<KeySym>(NoSymbol)) << int(keycode);
    }
    EXPECT_EQ(executor->emptyKeycodes(), empty);
}

TEST_F(ExecutorOnXvfb, ADisplayThatGoesAwayLeavesADisconnectedExecutor) {
    executor->movePointer(10, 10);
    executor->flush();
    client.reset();
    xvfb->stop();
    executor->movePointer(20, 20);
    executor->flush();  // finds the connection closed
    EXPECT_FALSE(executor->isConnected());
    executor->pressKey(38, true);
    executor->flush();
    EXPECT_EQ(executor->pointerPosition(), std::nullopt);
    EXPECT_TRUE(executor->emptyKeycodes().empty());
    executor->mapKeycode(250, 0x10020AC);
    executor->sync();
    executor.reset();  // and closes without ending the process
}

TEST(X11InputExecutor, WithoutAnXServerItIsDisconnected) {
    auto executor = makeX11InputExecutor(":9999");
    EXPECT_FALSE(executor->isConnected());
    executor->movePointer(1, 1);
    executor->flush();
    EXPECT_FALSE(executor->toggleShowingDesktop());
}

}  // namespace
}  // namespace vestrel
