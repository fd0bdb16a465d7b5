#include "mac/keep_awake.hpp"
#include "support/platform/recording_power_inhibitor.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(KeepAwake, TakesOnceReleasesOnceAndRepeatsNothing) {
    auto inhibitor = std::make_shared<RecordingPowerInhibitor>();
    KeepAwake awake(KeepAwake::kPreventUserIdleDisplaySleep, KeepAwake::kViewerConnectedReason, inhibitor);
    EXPECT_FALSE(awake.isHeld());
    EXPECT_EQ(inhibitor->attempts(), 0);

    awake.set(true);
    awake.set(true);
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(inhibitor->takes(), 1);
    EXPECT_EQ(inhibitor->held(), 1);
    EXPECT_EQ(inhibitor->reasons(),
              std::vector<std::string>{"PreventUserIdleDisplaySleep: A Vestrel viewer is connected"});

    awake.set(false);
    awake.set(false);
    EXPECT_FALSE(awake.isHeld());
    EXPECT_EQ(inhibitor->releases(), 1);
    EXPECT_EQ(inhibitor->held(), 0);
}

TEST(KeepAwake, AFailedTakeHoldsNothingAndTheNextSetTriesAgain) {
    auto inhibitor = std::make_shared<RecordingPowerInhibitor>();
    KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason, inhibitor);
    inhibitor->setFailing(true);
    awake.set(true);
    EXPECT_FALSE(awake.isHeld());
    awake.set(false);  // nothing held: nothing to release
    EXPECT_EQ(inhibitor->releases(), 0);

    inhibitor->setFailing(false);
    awake.set(true);
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(inhibitor->attempts(), 2);
    EXPECT_EQ(inhibitor->held(), 1);
}

TEST(KeepAwake, DestroyingItReleasesTheHold) {
    auto inhibitor = std::make_shared<RecordingPowerInhibitor>();
    {
        KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason, inhibitor);
        awake.set(true);
    }
    EXPECT_EQ(inhibitor->held(), 0);
}

TEST(LogindPowerInhibitor, WithoutASystemBusHoldsANoOpAndTheHostGoesOn) {
    // Point the system bus at a socket that cannot exist.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vestrel-test/bus", 1);
    KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason,
                    std::make_shared<LogindPowerInhibitor>());
    awake.set(true);
    EXPECT_TRUE(awake.isHeld());
    awake.set(false);
    EXPECT_FALSE(awake.isHeld());
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace vestrel
