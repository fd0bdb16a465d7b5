#pragma once
// ComputerReads: the computer's own answers that take time (X display
// queries, logind over D-Bus, files), asked one at a time by ComputerStatus
// on its queue; ComputerSnapshot: one reading of them, as the host model
// applies it. The real reads are makeSystemComputerReads; tests use a double.

#include <optional>
#include <string>

#include "mac/readiness.hpp"
#include "platform/login_items.hpp"
#include "wire/host_payloads.hpp"

namespace vestrel {

struct ComputerSnapshot {
    bool canRecordScreen = false;
    bool canControl = false;
    LoginItemStatus loginItem = LoginItemStatus::notRegistered;
    std::optional<std::string> computerName;  // none when the system gives no name
    bool isOnConsole = true;
    bool isOnACPower = true;
    // Battery, front application, lock and display sleep: read only when
    // asked for (viewers are connected).
    std::optional<MacStatus> status;
    // Read for a heartbeat tick: its status goes to every viewer.
    bool isHeartbeat = false;
    // Read after open at login was set: the switch follows it even when nothing changed.
    bool answersOpenAtLogin = false;
};

class ComputerReads {
public:
    virtual ~ComputerReads() = default;
    // Work done once, before the first reading (facts worked out once for the process).
    virtual void prepare() {}
    // Permissions (never prompting) and the login item.
    virtual bool canRecordScreen() = 0;
    virtual bool canControl() = 0;
    virtual LoginItemStatus loginItemStatus() = 0;
    // Failures are logged, not returned: read loginItemStatus afterwards.
    virtual void setOpenAtLogin(bool on) = 0;
    virtual std::optional<std::string> computerName() = 0;
    virtual bool isOnConsole() = 0;
    virtual bool isOnACPower() = 0;
    virtual MacStatus currentStatus() = 0;
    virtual Readiness probeReadiness() = 0;
    // The screens changed: their names are read again.
    virtual void refreshDisplayNames() = 0;
};

}  // namespace vestrel
