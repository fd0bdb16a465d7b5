// Keep-awake: the display assertion follows the viewers that watch a display
// and the owner's setting; the system assertion follows the owner's choice
// and, on laptops that keep awake on mains power only, the charger.

#include <gtest/gtest.h>

#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Keys = HostModel::Keys;
using LaptopKeepAwake = HostModel::LaptopKeepAwake;

// Checks the two power assertions apart from each other: model->reachable() holds the system one,
// recorded by harness.power, and model->keepAwake() the display one, recorded by
// harness.displayPower. The owner's setters take effect before they return. News from a viewer
// session needs runMain() before the model shows it, and a change of the charger waits for the
// next heartbeat. The table in the first test covers the system assertion for desktops and
// laptops.
TEST(HostModelKeepAwake, SystemAssertionFollowsTheChoiceTheKindAndThePower) {
    struct Case {
        const char* name;
        MacKind kind;
        bool keepsMacAwake;
        // The system assertion is held when this is true and the computer is a desktop, or
        // onPowerOnly is false, or it is on mains power.
        bool onPowerOnly;
        bool onACPower;
        bool held;
    };
    // The third and sixth rows have the same three settings, on, on power only and on battery: the
    // desktop holds the assertion and the laptop doesn't. An unknown kind counts as a desktop.
    const Case cases[] = {
        {"desktop, off", MacKind::macMini, false, false, true, false},
        {"desktop, on", MacKind::iMac, true, false, false, true},
        {"desktop ignores on-power-only", MacKind::unknown, true, true, false, true},
        {"laptop, always", MacKind::macBookPro, true, false, false, true},
        {"laptop, on power, plugged in", MacKind::macBookAir, true, true, true, true},
        {"laptop, on power, on battery", MacKind::macBook, true, true, false, false},
        {"laptop, off", MacKind::macBookPro, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row, so the counts of held assertions start from zero.
        ModelHarness harness;
        harness.facts->macKind = c.kind;
        harness.facts->onACPower = c.onACPower;
        auto model = harness.makeModel();
        // Set before the main switch, so that turning that on is judged with the right condition
        // already in place.
        model->setKeepsMacAwakeOnPowerOnly(c.onPowerOnly);
        model->setKeepsMacAwake(c.keepsMacAwake);
        EXPECT_EQ(model->reachable().isHeld(), c.held);
        // Counts the assertions really held, which also shows that a row never takes two.
        EXPECT_EQ(harness.power->held(), c.held ? 1 : 0);
        model->setKeepsMacAwake(c.keepsMacAwake);  // every assignment re-evaluates the assertion
        EXPECT_EQ(model->reachable().isHeld(), c.held);
        // The system settings must leave the display assertion alone: not even an attempt to take
        // it.
        EXPECT_EQ(harness.displayPower->attempts(), 0);
    }
}

TEST(HostModelKeepAwake, DisplayAssertionIsHeldWhileSomeSessionStreamsADisplay) {
    ModelHarness harness;
    auto model = harness.makeModel();
    auto agentsOnly = harness.connect(*model, "iPhone", "key-1");
    agentsOnly->useAgents();
    harness.runMain();
    EXPECT_FALSE(model->keepAwake().isHeld()) << "a viewer that only runs agents watches nothing";

    auto first = harness.connect(*model, "iPad", "key-2");
    auto second = harness.connect(*model, "Vision", "key-3");
    first->streamDisplay("Display 1");
    second->streamDisplay("Test picture", /*showsTestPicture=*/true);
    harness.runMain();
    EXPECT_TRUE(model->keepAwake().isHeld());
    // Two sessions stream, but the model takes a single assertion for both.
    EXPECT_EQ(harness.displayPower->takes(), 1);
    EXPECT_EQ(harness.displayPower->reasons().back(),
              "PreventUserIdleDisplaySleep: A Vestrel viewer is connected");

    first->stopStream();
    harness.runMain();
    EXPECT_TRUE(model->keepAwake().isHeld()) << "the test picture is a display too";
    // Ending the session counts like stopping its stream. It was the last one watching, so the
    // assertion goes.
    second->end();
    harness.runMain();
    EXPECT_FALSE(model->keepAwake().isHeld());
    EXPECT_EQ(harness.displayPower->held(), 0);
}

TEST(HostModelKeepAwake, TheSettingReleasesAndRetakesTheDisplayAssertionAtOnce) {
    ModelHarness harness;
    auto model = harness.makeModel();
    auto viewer = harness.connect(*model, "iPad", "key-1");
    viewer->streamDisplay("Display 1");
    harness.runMain();
    ASSERT_TRUE(model->keepAwake().isHeld());

    // No runMain() before the check: the release happens inside the setter, while the viewer is
    // still streaming.
    model->setKeepAwakeWhileConnected(false);
    EXPECT_FALSE(model->keepAwake().isHeld());
    EXPECT_EQ(harness.defaults->object(Keys::keepAwake), nlohmann::json(false));
    // A new stream would normally take the assertion, so this shows that the setting also holds
    // for later streams.
    viewer->stopStream();
    viewer->streamDisplay("Display 1");
    harness.runMain();
    EXPECT_FALSE(model->keepAwake().isHeld()) << "the owner turned it off";

    // The viewer is still streaming, so the assertion comes back without a new stream.
    model->setKeepAwakeWhileConnected(true);
    EXPECT_TRUE(model->keepAwake().isHeld());
    // One take for the first stream and one for the setting; the stream started in between took
    // none.
    EXPECT_EQ(harness.displayPower->takes(), 2);
}

TEST(HostModelKeepAwake, LaptopChoiceWritesBothSettingsInOrder) {
    ModelHarness harness;
    harness.facts->macKind = MacKind::macBookAir;
    auto model = harness.makeModel();
    EXPECT_EQ(model->laptopKeepAwake(), LaptopKeepAwake::off);

    model->setLaptopKeepAwake(LaptopKeepAwake::onPower);
    // The order matters: with the main switch written first, the two settings would for a moment
    // mean "always" instead of "on power".
    EXPECT_EQ(harness.defaults->writes(), (std::vector<std::string>{Keys::keepMacAwakeOnPowerOnly, Keys::keepMacAwake}));
    EXPECT_EQ(model->laptopKeepAwake(), LaptopKeepAwake::onPower);
    EXPECT_TRUE(model->reachable().isHeld());

    harness.defaults->clearWrites();
    model->setLaptopKeepAwake(LaptopKeepAwake::off);
    // Off writes only the main switch. The on-power-only setting stays true and has no effect
    // meanwhile.
    EXPECT_EQ(harness.defaults->writes(), (std::vector<std::string>{Keys::keepMacAwake}));
    EXPECT_TRUE(model->keepsMacAwakeOnPowerOnly()) << "kept for the next time";
    EXPECT_EQ(model->laptopKeepAwake(), LaptopKeepAwake::off);
    EXPECT_FALSE(model->reachable().isHeld());

    harness.defaults->clearWrites();
    model->setLaptopKeepAwake(LaptopKeepAwake::always);
    // The on-power-only setting is still true from the first choice, so "always" has to clear it
    // as well as turn the main switch on.
    EXPECT_EQ(harness.defaults->writes(), (std::vector<std::string>{Keys::keepMacAwakeOnPowerOnly, Keys::keepMacAwake}));
    EXPECT_FALSE(model->keepsMacAwakeOnPowerOnly());
    EXPECT_EQ(model->laptopKeepAwake(), LaptopKeepAwake::always);
    EXPECT_TRUE(model->reachable().isHeld());
}

TEST(HostModelKeepAwake, OnPowerOnlyFollowsTheChargerAtTheNextHeartbeat) {
    ModelHarness harness;
    harness.facts->macKind = MacKind::macBookPro;
    auto model = harness.makeModel();
    model->setLaptopKeepAwake(LaptopKeepAwake::onPower);
    // Needed for the heartbeat, which is what looks at the charger here.
    model->start();
    harness.runMain();
    ASSERT_TRUE(model->reachable().isHeld());

    // Changes the fact alone; nothing tells the model about it.
    harness.facts->onACPower = false;  // unplugged
    harness.advance(std::chrono::milliseconds(3900));
    EXPECT_TRUE(model->reachable().isHeld()) << "nothing looks before the tick";
    // 3900 and 100 milliseconds make the four seconds of the first tick, which sees the battery
    // and releases the assertion.
    harness.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(model->reachable().isHeld());

    harness.facts->onACPower = true;
    harness.advance(HostModel::kHeartbeatInterval);
    EXPECT_TRUE(model->reachable().isHeld());
}

}  // namespace
}  // namespace vestrel::test
