#pragma once
// KeepAwake: one named power assertion that keeps the computer (or its
// display) awake while held. The host model owns two and turns each on and off;
// the agent host holds its own while runs are unfinished.
//
// Thread-safe: every call holds the object's own lock for that call only.
// Nothing releases a held assertion at quit; the system drops it with the process.

#include <memory>
#include <mutex>
#include <string>

#include "platform/power_inhibitor.hpp"

namespace vestrel {

class KeepAwake {
public:
    // Assertion types.
    static constexpr const char* kPreventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
    static constexpr const char* kPreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
    // The reasons the host model gives its two assertions.
    static constexpr const char* kViewerConnectedReason = "A Vestrel viewer is connected";
    static constexpr const char* kReachableReason = "Vestrel Host keeps this Mac reachable from your devices";

    // Created holding nothing; takes its assertion from the inhibitor
    // (the environment's `power`, logind on this system).
    KeepAwake(std::string type, std::string reason, std::shared_ptr<PowerInhibitor> inhibitor);

    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // true takes the assertion once when none is held (a failed take leaves
    // none, and the next true tries again; so does a queued take found
    // failed); false releases a held one. Returns as soon as the inhibitor's
    // take does: over a queued inhibitor, at once.
    // Repeating a value changes nothing.
    void set(bool on);
    bool isHeld() const;

    const std::string& type() const { return type_; }
    const std::string& reason() const { return reason_; }

private:
    const std::string type_;
    const std::string reason_;
    const std::shared_ptr<PowerInhibitor> inhibitor_;
    mutable std::mutex lock_;
    std::unique_ptr<PowerHold> assertion_;
};

}  // namespace vestrel
