#pragma once
// The internal battery and the mains supply, read from /sys/class/power_supply.
// A battery of a device (mouse, keyboard: scope "Device") is not the computer's.

#include <optional>

#include "platform/root_folder.hpp"

namespace vestrel {

struct MacEnvironment;

struct BatteryStatus {
    double level = 0;  // a fraction, 1.0 when full
    bool isCharging = false;
    bool operator==(const BatteryStatus&) const = default;
};

// The first system battery with a usable reading (energy, else charge, else
// capacity percent); absent when the computer has none.
std::optional<BatteryStatus> batteryStatus(const RootFolder& root);
std::optional<BatteryStatus> batteryStatus(const MacEnvironment& environment);

// False only when the computer runs from its system battery: no external
// supply (mains or USB) is online and either a mains supply is listed or the
// battery says it is discharging. True in every other case, also when
// nothing can be read.
bool isOnACPower(const RootFolder& root);
bool isOnACPower(const MacEnvironment& environment);

}  // namespace vestrel
