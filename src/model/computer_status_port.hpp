#pragma once
// ComputerStatusPort: the computer's status as the host model asks for it.
// Every call returns at once; readings and readiness answers come back
// through the reports the model sets, from another thread, and the model hops
// them to the main actor. The real one is the ComputerStatus component
// (adapter makeComputerStatusPort); tests use a double.

#include <functional>
#include <memory>

#include "mac/computer_reads.hpp"

namespace vestrel {

class ComputerStatus;

class ComputerStatusPort {
public:
    virtual ~ComputerStatusPort() = default;
    // Set once, when the model is made.
    virtual void setReports(std::function<void(const ComputerSnapshot&)> onSnapshot,
                            std::function<void(const Readiness&)> onReadiness) = 0;
    // The last reading, as the owner took it at start-up (the model's first values).
    virtual ComputerSnapshot latest() = 0;
    // A heartbeat tick, skipped while a reading runs; withStatus: viewers are connected.
    virtual void tick(bool withStatus) = 0;
    // A fresh reading soon (after the one running, if any).
    virtual void refresh() = 0;
    // A status snapshot for peeks, taken when the first session is adopted.
    virtual void takeStatus() = 0;
    // Registers or removes the login item; the reading after it answers the switch.
    virtual void setOpenAtLogin(bool on) = 0;
    // One readiness probe at a time; its answer is reported whenever it comes.
    virtual void checkReadiness() = 0;
    // Reads the screens' names again, then runs `then`.
    virtual void refreshDisplayNames(std::function<void()> then) = 0;
    // No more reports; nothing waits for a reading in flight.
    virtual void stop() = 0;
};

std::shared_ptr<ComputerStatusPort> makeComputerStatusPort(std::shared_ptr<ComputerStatus> status);

}  // namespace vestrel
