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
    // True once a take that finishes after it returned (a queued one) turned
    // out to hold nothing; the owner may take again.
    virtual bool failed() const { return false; }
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

// Takes and releases through `inhibitor` on a serial queue of its own, so a
// caller that must not wait (the main actor) never waits for logind or the
// desktop: take returns a hold at once, and the hold's release runs after
// its take, even one that hasn't finished yet. A take that fails shows as
// the hold's failed().
std::shared_ptr<PowerInhibitor> queuedPowerInhibitor(std::shared_ptr<PowerInhibitor> inhibitor);

}  // namespace vestrel
