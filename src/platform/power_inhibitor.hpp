#pragma once
// Power inhibitors: what keeps the computer or its display awake while held.
// The Linux backend takes logind "idle" inhibitors over the system D-Bus; where
// logind is not there (containers, CI) it logs once per take and hands out a
// hold that does nothing, so the host goes on. Its test double lives
// in tests/support.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vestrel {

// One held inhibitor; destroying it releases it.
class PowerHold {
public:
    virtual ~PowerHold() = default;
};

class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;
    // type: the assertion type ("PreventUserIdleDisplaySleep" or
    // "PreventUserIdleSystemSleep"); reason: shown to the user by the system.
    // Null when the inhibitor could not be taken (the caller may try again).
    virtual std::unique_ptr<PowerHold> take(const std::string& type, const std::string& reason) = 0;
};

// logind over the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
class LogindPowerInhibitor final : public PowerInhibitor {
public:
    std::unique_ptr<PowerHold> take(const std::string& type, const std::string& reason) override;
};

// The Linux backend, made afresh; its owner keeps it and passes it on.
std::shared_ptr<PowerInhibitor> systemPowerInhibitor();

}  // namespace vestrel
