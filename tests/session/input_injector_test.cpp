#include "session/input/input_injector.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <atomic>
#include <future>

#include "support/base/manual_scheduler.hpp"
#include "support/platform/fake_display_server.hpp"
#include "support/recording_input_executor.hpp"
#include "support/wait_for.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

struct Injector {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // The spare keys change the map through the same recording, so their
    // bindings show among the keys in the order they happen.
    std::shared_ptr<test::RecordingInputExecutor> executor = std::make_shared<test::RecordingInputExecutor>();
    std::shared_ptr<SpareKeys> spareKeys = SpareKeys::make(scheduler, [this] { return executor; });
    std::shared_ptr<FakeDisplayServer> displays = std::make_shared<FakeDisplayServer>();
    std::unique_ptr<InputInjector> injector;
    std::optional<DeferredInput> deferred;

    Injector() {
        displays->active = {Monitor{7, "DP-1", 0, 0, 1920, 1080, false, false},
                            Monitor{9, "HDMI-1", 1920, 0, 1280, 1024, true, false}};
        injector = std::make_unique<InputInjector>(executor, displays, spareKeys);
    }
    Calls handle(const InputEvent& event) {
        deferred = injector->handle(event);
        return executor->takeCalls();
    }
    Calls advance(Duration by) {
        scheduler->advance(by);
        return executor->takeCalls();
    }
    std::string deferredText() const {
        const auto* text = deferred ? deferred->rest.as<InputEvent::Text>() : nullptr;
        return text ? text->text : "";
    }
};

TEST(InputInjector, PositionsReferToTheChosenDisplayAndTheMainOneBeforeThat) {
    Injector i;
    EXPECT_EQ(i.handle(InputEvent::PointerAbsolute{0, 0}), (Calls{"move 1920 0", "flush"}));  // the primary monitor
    i.injector->setDisplay(7);
    EXPECT_EQ(i.handle(InputEvent::PointerAbsolute{1, 1}), (Calls{"move 1919 1079", "flush"}));
    // Relative moves start where the pointer is and stay on the display.
    i.executor->pointer = PointerPosition{2500, 500};  // on the other monitor
    EXPECT_EQ(i.handle(InputEvent::PointerRelative{10, 10}), (Calls{"move 1919 510", "flush"}));
    i.injector->setDisplay(12345);  // gone: the main display again
    EXPECT_EQ(i.handle(InputEvent::PointerAbsolute{0.5, 0.5}), (Calls{"move 2560 512", "flush"}));
}

TEST(InputInjector, WithoutMonitorsPointerEventsDoNothing) {
    Injector i;
    i.displays->active.clear();
    EXPECT_TRUE(i.handle(InputEvent::PointerAbsolute{0.5, 0.5}).empty());
    // Buttons don't need a display.
    EXPECT_EQ(i.handle(InputEvent::Button{MouseButton::right, true, 1}), (Calls{"button 3 down", "flush"}));
}

TEST(InputInjector, KeysGoToTheKeyboardMapsKeysWithModifiersByTheirOwnKeycodes) {
    Injector i;
    EXPECT_EQ(i.handle(InputEvent::Key{0, true, 0x20000, false}), (Calls{"key 100 down", "key 38 down", "flush"}));
    EXPECT_EQ(i.handle(InputEvent::Key{0, false, 0x20000, false}), (Calls{"key 38 up", "key 100 up", "flush"}));
    // A key this keyboard doesn't have (F13 is not in the double's map) is left out.
    EXPECT_EQ(i.handle(InputEvent::Key{105, true, 0, false}), Calls{"flush"});
}

TEST(InputInjector, TextUsesSpareKeysThatStayBoundUntilTypingHasBeenIdleForASecond) {
    Injector i;
    EXPECT_EQ(i.handle(InputEvent::Text{"aé€A\n"}),
              (Calls{"key 38 down", "key 38 up",
                     "bind 0xe9 -> 250", "sync", "key 250 down", "key 250 up",
                     "bind 0x10020ac -> 251", "sync", "key 251 down", "key 251 up",
                     "key 100 down", "key 38 down", "key 38 up", "key 100 up",  // A through Shift
                     "key 36 down", "key 36 up",
                     "sync", "flush"}));  // the server has the keys before their holds start
    EXPECT_FALSE(i.deferred);
    EXPECT_TRUE(i.advance(900ms).empty()) << "bound for a second after the last key that used them";
    // Typing again keeps them: a bound keysym is typed with its key, no binding changes.
    EXPECT_EQ(i.handle(InputEvent::Text{"é"}), (Calls{"key 250 down", "key 250 up", "sync", "flush"}));
    EXPECT_TRUE(i.advance(900ms).empty());
    EXPECT_EQ(i.advance(100ms), (Calls{"unbind 250", "unbind 251", "sync"}));
    // A key found on a spare keycode (a client's map still shows the old
    // binding) goes through the spare keys all the same.
    i.executor->keymap[0x10020ac] = KeyLocation{251, false, false};
    EXPECT_EQ(i.handle(InputEvent::Text{"€"}),
              (Calls{"bind 0x10020ac -> 250", "sync", "key 250 down", "key 250 up", "sync", "flush"}));
}

TEST(InputInjector, ATextNeedingAHeldSpareKeyStopsThereAndHandsBackTheRest) {
    Injector i;
    // Three spare keys: the fourth new character waits a second for the least recently used.
    EXPECT_EQ(i.handle(InputEvent::Text{"αβ1αγ!δ2α"}),
              (Calls{"bind 0x10003b1 -> 250", "sync", "key 250 down", "key 250 up",
                     "bind 0x10003b2 -> 251", "sync", "key 251 down", "key 251 up",
                     "key 11 down", "key 11 up",
                     "key 250 down", "key 250 up",
                     "bind 0x10003b3 -> 252", "sync", "key 252 down", "key 252 up",
                     "key 100 down", "key 11 down", "key 11 up", "key 100 up",
                     "sync", "flush"}));
    ASSERT_TRUE(i.deferred);
    EXPECT_EQ(i.deferredText(), "δ2α");
    EXPECT_EQ(i.deferred->after, 1s);
    // Too early: nothing typed, the whole rest comes back with the time left.
    i.advance(400ms);
    EXPECT_EQ(i.handle(i.deferred->rest), Calls{"flush"});
    EXPECT_EQ(i.deferredText(), "δ2α");
    EXPECT_EQ(i.deferred->after, 600ms);
    i.injector->handle(InputEvent::Text{"α"});  // another piece uses α's key meanwhile: it is held longest
    i.executor->takeCalls();
    i.advance(600ms);
    EXPECT_EQ(i.handle(i.deferred->rest),
              (Calls{"bind 0x10003b4 -> 251", "sync", "key 251 down", "key 251 up",  // β's, the least recently used
                     "key 12 down", "key 12 up",
                     "key 250 down", "key 250 up",  // α kept its key
                     "sync", "flush"}));
    EXPECT_FALSE(i.deferred);

    // A media key the keyboard map lacks waits whole for a spare key the same way.
    i.advance(1s);
    i.executor->takeCalls();
    EXPECT_EQ(i.handle(InputEvent::Text{"ωψχ"}).size(), 14u);
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::playPause}), Calls{"flush"});
    ASSERT_TRUE(i.deferred);
    EXPECT_TRUE(i.deferred->rest.is<InputEvent::Action>());
    i.advance(i.deferred->after);
    EXPECT_EQ(i.handle(i.deferred->rest)[0], "bind 0x1008ff14 -> 250");

    // With no spare key at all, what the keyboard has is still typed.
    Injector none;
    none.executor->spareKeycodes.clear();
    EXPECT_EQ(none.handle(InputEvent::Text{"aλb"}),
              (Calls{"key 38 down", "key 38 up", "key 39 down", "key 39 up", "flush"}));
    EXPECT_FALSE(none.deferred);
}

TEST(InputInjector, AtQuitEveryBindingGoesBackAtOnceAndNoneIsMadeAfter) {
    Injector i;
    i.handle(InputEvent::Text{"éñ"});
    i.spareKeys->restoreAllAndClose();
    EXPECT_EQ(i.executor->takeCalls(), (Calls{"unbind 250", "unbind 251", "sync"}));
    EXPECT_EQ(i.handle(InputEvent::Text{"aé"}), (Calls{"key 38 down", "key 38 up", "flush"}));
    EXPECT_FALSE(i.deferred);
    EXPECT_TRUE(i.advance(5s).empty());
}

TEST(InputInjector, TextIsTypedAsWrittenWhateverCapsLockSays) {
    Injector i;
    i.executor->capsLock = true;
    EXPECT_EQ(i.handle(InputEvent::Text{"aB1"}),
              (Calls{"key 100 down", "key 38 down", "key 38 up", "key 100 up",  // a: Shift undoes Caps Lock
                     "key 39 down", "key 39 up",                                // B: Caps Lock is the Shift
                     "key 11 down", "key 11 up", "flush"}));                    // digits don't change
}

TEST(InputInjector, SystemActions) {
    Injector i;
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::volumeUp}), (Calls{"key 123 down", "key 123 up", "flush"}));
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::missionControl}),
              (Calls{"key 133 down", "key 133 up", "flush"}));
    // A media key the keyboard map lacks is bound to a spare key for its tap.
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::playPause}),
              (Calls{"bind 0x1008ff14 -> 250", "sync", "key 250 down", "key 250 up", "sync", "flush"}));
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::spaceLeft}), (Calls{"desktop previous", "flush"}));
    i.executor->hasDpms = false;
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::sleepDisplay}), (Calls{"sleep display", "flush"}));
    EXPECT_TRUE(i.handle(InputEvent::Action{SystemAction::dictation}).empty());
    // Shortcut-like actions are tapped with the viewer's held modifiers let go.
    i.handle(InputEvent::Key{56, true, 0x20000, false});
    EXPECT_EQ(i.handle(InputEvent::Action{SystemAction::screenshot}),
              (Calls{"key 100 up", "key 107 down", "key 107 up", "key 100 down", "flush"}));
}

TEST(InputInjector, LockingTheScreenRunsInTheBackgroundOneCallAtATime) {
    Injector i;
    std::promise<void> answer;
    // Shared with the background call, which may outlive the test's locals.
    auto calls = std::make_shared<std::atomic<int>>(0);
    i.executor->whileLockingScreen = [calls, answered = answer.get_future().share()] {
        ++*calls;
        answered.wait();
    };
    // While logind takes its time, the viewer's next events go through and a repeat adds no call.
    EXPECT_TRUE(i.handle(InputEvent::Action{SystemAction::lockScreen}).empty());
    EXPECT_TRUE(test::waitFor([&] { return calls->load() == 1; }));
    EXPECT_TRUE(i.handle(InputEvent::Action{SystemAction::lockScreen}).empty());
    EXPECT_EQ(i.handle(InputEvent::Button{MouseButton::left, true, 1}), (Calls{"button 1 down", "flush"}));
    answer.set_value();
    EXPECT_TRUE(test::waitFor([&] { return i.executor->takeCalls() == Calls{"lock screen"}; }));
    EXPECT_EQ(calls->load(), 1);
    // Once answered, a later request calls again.
    EXPECT_TRUE(test::waitFor([&] {
        i.injector->handle(InputEvent::Action{SystemAction::lockScreen});
        return calls->load() >= 2;
    }));
}

TEST(InputInjector, ReleaseAllLeavesNothingPressed) {
    Injector i;
    i.handle(InputEvent::Key{59, true, 0x40000, false});
    i.handle(InputEvent::Key{0, true, 0x60000, false});
    i.handle(InputEvent::Button{MouseButton::left, true, 1});
    i.handle(InputEvent::Button{MouseButton::right, true, 2});
    ASSERT_FALSE(i.executor->keysDown().empty());
    i.injector->releaseAll();
    EXPECT_TRUE(i.executor->keysDown().empty());
    EXPECT_TRUE(i.executor->buttonsDown().empty());
    i.executor->takeCalls();
    i.injector->releaseAll();  // nothing held: nothing sent
    EXPECT_TRUE(i.executor->takeCalls().empty());

    // An injector that goes away lets go too.
    i.handle(InputEvent::Button{MouseButton::middle, true, 1});
    i.injector.reset();
    EXPECT_TRUE(i.executor->buttonsDown().empty());
}

TEST(InputInjector, ADisplayThatIsGoneTakesNothing) {
    Injector i;
    i.handle(InputEvent::Button{MouseButton::left, true, 1});
    i.executor->connected = false;
    EXPECT_TRUE(i.handle(InputEvent::Key{0, true, 0, false}).empty());
    EXPECT_TRUE(i.handle(InputEvent::Text{"hello"}).empty());
    i.injector->releaseAll();
    EXPECT_TRUE(i.executor->takeCalls().empty());
}

}  // namespace
}  // namespace vestrel
