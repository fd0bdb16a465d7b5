#pragma once
// ComputerStatus: the computer's status as its own component. It reads the
// computer (ComputerReads) on its own serial queue, never on the caller's
// thread, and reports each reading (ComputerSnapshot) and each readiness
// answer through callbacks its owner sets; the host model hops them to the
// main actor and never waits for the computer.
//
// - Heartbeat ticks coalesce: one reading is in flight at a time, and a tick
//   that finds one running is skipped. Any other request (a refresh, open at
//   login, a status for peeks) is merged into one more reading after it.
// - The readiness probe runs on a queue of its own, so a hung probe holds up
//   no reading; never two at once. One still running after
//   kReadinessTimeLimit is logged, and its answer is taken whenever it comes.
// - Peeks take the latest status snapshot (whenStatus); one that comes
//   before the first waits for it.
// - stop() ends the reports at once; nothing waits for a reading in flight.
//
// Thread-safe: every call may come from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "mac/computer_reads.hpp"

namespace vestrel {

class ComputerStatus : public std::enable_shared_from_this<ComputerStatus> {
public:
    static constexpr auto kReadinessTimeLimit = std::chrono::seconds(10);

    // Where the blocking work runs. By default the component's own serial
    // queue for readings and a second one for the readiness probe; tests
    // pass their own to step them.
    struct Queues {
        std::function<void(Job)> reads;
        std::function<void(Job)> probe;
    };

    // The application's scheduler times the readiness limit; without one
    // make throws (std::invalid_argument) rather than keep time of its own.
    static std::shared_ptr<ComputerStatus> make(std::shared_ptr<ComputerReads> reads,
                                                std::shared_ptr<Scheduler> scheduler, Queues queues = {});
    ~ComputerStatus();
    ComputerStatus(const ComputerStatus&) = delete;
    ComputerStatus& operator=(const ComputerStatus&) = delete;

    // Set before asking anything; called on the reading's queue.
    void setReports(std::function<void(const ComputerSnapshot&)> onSnapshot,
                    std::function<void(const Readiness&)> onReadiness);

    // Start-up only, before the main loop runs: one reading, waited for, on
    // the component's own queue. Later readings are asked for and reported.
    ComputerSnapshot readNow();
    // The last reading (default values before the first).
    ComputerSnapshot latest() const;

    // A heartbeat tick; withStatus: the status snapshot too (viewers are connected).
    void tick(bool withStatus);
    // Permissions, login item, console, power and name, soon.
    void refresh();
    // A status snapshot for peeks (the first session was adopted).
    void takeStatus();
    // Registers or removes the login item, then reads it back (answersOpenAtLogin).
    void setOpenAtLogin(bool on);
    // Probes readiness unless a probe is running.
    void checkReadiness();
    // Reads the screens' names again, then runs `then` (on the reading's queue).
    void refreshDisplayNames(std::function<void()> then = {});
    // Calls use with the latest status snapshot: at once when there is one,
    // else once the first is read (asking for it). Any thread.
    void whenStatus(std::function<void(const MacStatus&)> use);
    // No report after this; a reading in flight finishes on its own.
    void stop();

private:
    struct Wanted {
        bool any = false;
        bool status = false;
        bool heartbeat = false;
        std::optional<bool> openAtLogin;  // the latest value asked for
        void merge(const Wanted& other);
    };

    ComputerStatus(std::shared_ptr<ComputerReads> reads, std::shared_ptr<Scheduler> scheduler, Queues queues);
    // Asks for a reading; a tick finding one in flight is dropped.
    void request(const Wanted& wanted, bool isTick);
    void readOnce();  // on the reads queue
    ComputerSnapshot read(bool withStatus);
    void finishProbe(const Readiness& facts);

    const std::shared_ptr<ComputerReads> reads_;
    const std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<SerialQueue> queue_;       // readings (and the limit's timer)
    std::shared_ptr<SerialQueue> probeQueue_;  // the readiness probe
    Queues queues_;
    std::once_flag prepared_;

    mutable std::mutex lock_;
    bool stopped_ = false;
    bool reading_ = false;
    Wanted wanted_;
    ComputerSnapshot latest_;
    std::optional<MacStatus> latestStatus_;
    std::vector<std::function<void(const MacStatus&)>> waitingForStatus_;
    bool probing_ = false;
    ScheduledJob probeLimit_;
    std::function<void(const ComputerSnapshot&)> onSnapshot_;
    std::function<void(const Readiness&)> onReadiness_;
};

}  // namespace vestrel
