/*
 * Works out battery level, charging and mains power from the text files of the kernel's power
 * supply class. Both queries list the same folder, wrap each entry in a Supply for reading and use
 * one shared test to tell the computer's battery from a peripheral's. Nothing is cached, so each
 * call reads the files again.
 */
#include "mac/power_supply.hpp"

#include <string>

#include "mac/mac_environment.hpp"

namespace vestrel {
namespace {

constexpr const char* kSupplies = "/sys/class/power_supply";

// Holds the root by reference, so it mustn't outlive it; here each one lives for a single loop
// pass.
struct Supply {
    const RootFolder& root;
    std::string folder;

    std::optional<std::string> text(const char* name) const {
        auto value = root.read(folder + "/" + name);
        if (!value) return std::nullopt;
        std::string clean = trimmed(*value);
        if (clean.empty()) return std::nullopt;
        return clean;
    }
    std::optional<long long> number(const char* name) const { return parseSysfsNumber(root.read(folder + "/" + name)); }
};

bool isSystemBattery(const Supply& supply) {
    if (supply.text("type") != "Battery") return false;
    if (supply.text("scope") == "Device") return false;
    // A missing "present" file counts as fitted, and so does a missing scope above; an explicit 0
    // rules the battery out.
    return supply.number("present").value_or(1) != 0;
}

std::optional<double> levelOf(const Supply& supply) {
    // Both figures must come from the same pair, since energy and charge have different units:
    // 30000000 of 50000000 gives 0.6. A missing figure or a maximum of zero moves on to the next
    // pair, then to capacity, where 60 also gives 0.6.
    for (auto [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
        auto current = supply.number(now);
        auto maximum = supply.number(full);
        if (current && maximum && *maximum > 0) return static_cast<double>(*current) / static_cast<double>(*maximum);
    }
    if (auto capacity = supply.number("capacity")) return static_cast<double>(*capacity) / 100.0;
    return std::nullopt;
}

}  // namespace

std::optional<BatteryStatus> batteryStatus(const RootFolder& root) {
    for (const auto& name : root.list(kSupplies)) {
        Supply supply{root, std::string(kSupplies) + "/" + name};
        if (!isSystemBattery(supply)) continue;
        auto level = levelOf(supply);
        // A battery without a usable level is passed over, so a later one can still answer.
        if (!level) continue;
        return BatteryStatus{*level, supply.text("status") == "Charging"};
    }
    return std::nullopt;
}

std::optional<BatteryStatus> batteryStatus(const MacEnvironment& environment) { return batteryStatus(*environment.root); }

bool isOnACPower(const RootFolder& root) {
    bool sawMains = false;
    bool externalOnline = false;
    bool hasBattery = false;
    bool discharging = false;
    for (const auto& name : root.list(kSupplies)) {
        Supply supply{root, std::string(kSupplies) + "/" + name};
        auto type = supply.text("type");
        if (isSystemBattery(supply)) {
            hasBattery = true;
            discharging = discharging || supply.text("status") == "Discharging";
        } else if (type == "Mains" || (type && type->rfind("USB", 0) == 0)) {
            // The prefix test above admits types such as "USB_C" too. A USB supply can prove
            // external power, but doesn't count as a listed mains supply.
            sawMains = sawMains || type == "Mains";
            externalOnline = externalOnline || supply.number("online").value_or(0) == 1;
        }
    }
    // Only a computer with its own battery can be running from it.
    if (!hasBattery || externalOnline) return true;
    // With a mains supply listed but nothing online, the answer is false whatever the battery
    // says. Otherwise its status decides: "Discharging" gives false, while "Full" or an unreadable
    // status gives true.
    return sawMains ? false : !discharging;
}

bool isOnACPower(const MacEnvironment& environment) { return isOnACPower(*environment.root); }

}  // namespace vestrel
