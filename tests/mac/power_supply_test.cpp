/*
 * Checks how the battery level and mains power are derived from the entries under
 * /sys/class/power_supply. The supply helper writes one entry as a folder of small files, which
 * batteryStatus and isOnACPower then read. Batteries of attached devices, marked by their scope,
 * must not pass for the machine's own. A machine without a battery of its own counts as being on
 * mains power.
 */
#include "mac/power_supply.hpp"

#include <gtest/gtest.h>

#include "support/fixture_folder.hpp"

namespace vestrel {
namespace {

using test::FixtureFolder;

// Calling it again for the same name replaces the files given, which the mains test uses to plug
// in or to start charging.
void supply(FixtureFolder& root, const std::string& name, std::map<std::string, std::string> files) {
    for (const auto& [file, value] : files) root.write("/sys/class/power_supply/" + name + "/" + file, value);
}

TEST(PowerSupply, BatteryReadingsFromEnergyChargeOrCapacity) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> files;
        // nullopt means no usable reading, as opposed to a level of zero.
        std::optional<BatteryStatus> expected;
    };
    // The level is the present value divided by the full one: 30000000 / 40000000 = 0.75 and 1000
    // / 4000 = 0.25. Without usable values the capacity is taken as a percentage, 42 giving 0.42,
    // and a full value of 0 must lead there and not to a division. Charging sets the flag, Full
    // doesn't. A capacity of -5 is rejected, not clamped to zero.
    const Case cases[] = {
        {"energy", {{"type", "Battery\n"}, {"energy_now", "30000000\n"}, {"energy_full", "40000000\n"},
                    {"status", "Charging\n"}}, BatteryStatus{0.75, true}},
        {"charge", {{"type", "Battery\n"}, {"charge_now", "1000\n"}, {"charge_full", "4000\n"},
                    {"status", "Discharging\n"}}, BatteryStatus{0.25, false}},
        {"capacity only", {{"type", "Battery\n"}, {"capacity", "42\n"}}, BatteryStatus{0.42, false}},
        {"zero full falls back to capacity", {{"type", "Battery\n"}, {"energy_now", "5\n"}, {"energy_full", "0\n"},
                                              {"capacity", "50\n"}}, BatteryStatus{0.5, false}},
        {"full battery", {{"type", "Battery\n"}, {"capacity", "100\n"}, {"status", "Full\n"}}, BatteryStatus{1.0, false}},
        {"nothing readable", {{"type", "Battery\n"}, {"energy_now", "\0\0"}, {"capacity", "n/a\n"}}, std::nullopt},
        {"negative", {{"type", "Battery\n"}, {"capacity", "-5\n"}}, std::nullopt},
        {"removed battery", {{"type", "Battery\n"}, {"present", "0\n"}, {"capacity", "80\n"}}, std::nullopt},
        {"device battery", {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "80\n"}}, std::nullopt},
        {"empty type", {{"type", ""}, {"capacity", "80\n"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        FixtureFolder root;
        supply(root, "BAT0", c.files);
        EXPECT_EQ(batteryStatus(RootFolder(root.path())), c.expected) << c.label;
    }
}

TEST(PowerSupply, ADeviceBatteryIsSkippedForTheSystemOne) {
    FixtureFolder root;
    // Both device batteries have type Battery and a capacity, so the scope is what keeps 10 or 20
    // from being reported in place of 90.
    supply(root, "hid-mouse-battery", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "10"}});
    supply(root, "hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "20"}});
    supply(root, "macsmc-battery", {{"type", "Battery"}, {"scope", "System"}, {"capacity", "90"}});
    EXPECT_EQ(batteryStatus(RootFolder(root.path())), (BatteryStatus{0.9, false}));
}

TEST(PowerSupply, MainsPower) {
    {
        FixtureFolder desktop;  // no supplies at all
        EXPECT_EQ(batteryStatus(RootFolder(desktop.path())), std::nullopt);
        EXPECT_TRUE(isOnACPower(RootFolder(desktop.path())));
    }
    {
        FixtureFolder laptop;
        supply(laptop, "AC", {{"type", "Mains\n"}, {"online", "0\n"}});
        supply(laptop, "BAT0", {{"type", "Battery\n"}, {"capacity", "60\n"}, {"status", "Discharging\n"}});
        EXPECT_FALSE(isOnACPower(RootFolder(laptop.path())));
        // Only online changes; the battery still says Discharging, so the mains entry decides.
        supply(laptop, "AC", {{"type", "Mains\n"}, {"online", "1\n"}});
        EXPECT_TRUE(isOnACPower(RootFolder(laptop.path())));
    }
    {
        FixtureFolder usbCharged;
        supply(usbCharged, "ADP1", {{"type", "Mains\n"}, {"online", "0\n"}});
        // The mains entry is offline, so power has to be recognised without it, from the online
        // USB supply or the charging battery.
        supply(usbCharged, "ucsi-source-psy-USBC000:001", {{"type", "USB\n"}, {"online", "1\n"}});
        supply(usbCharged, "BAT0", {{"type", "Battery\n"}, {"capacity", "60\n"}, {"status", "Charging\n"}});
        EXPECT_TRUE(isOnACPower(RootFolder(usbCharged.path())));
    }
    {
        FixtureFolder desktopWithIdleMains;  // an offline mains entry but no battery
        supply(desktopWithIdleMains, "AC", {{"type", "Mains\n"}, {"online", "0\n"}});
        // The keyboard's battery is discharging, but its scope is Device, so it neither makes this
        // a laptop nor shows a lack of mains power.
        supply(desktopWithIdleMains, "hid-kbd", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}});
        EXPECT_TRUE(isOnACPower(RootFolder(desktopWithIdleMains.path())));
    }
    {
        FixtureFolder noMainsListed;
        // With no mains or USB entry, the battery's status is all there is to go by: Discharging
        // gives false, Charging true.
        supply(noMainsListed, "BAT0", {{"type", "Battery\n"}, {"capacity", "60\n"}, {"status", "Discharging\n"}});
        EXPECT_FALSE(isOnACPower(RootFolder(noMainsListed.path())));
        supply(noMainsListed, "BAT0", {{"type", "Battery\n"}, {"capacity", "60\n"}, {"status", "Charging\n"}});
        EXPECT_TRUE(isOnACPower(RootFolder(noMainsListed.path())));
    }
}

}  // namespace
}  // namespace vestrel
