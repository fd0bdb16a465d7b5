#pragma once
// ProcessTable: the running processes as the single-instance rule sees them,
// and the one thing it may do to another process: ask it to quit (SIGTERM).
// The Linux table reads /proc; tests use a table of their own.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vestrel {

struct ProcessEntry {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string executable;                // the resolved program file, "" when unreadable
    std::optional<uint64_t> startTicks;    // start time in clock ticks since boot
    bool terminated = false;               // ended, or a zombie waiting to be reaped
    bool operator==(const ProcessEntry&) const = default;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // This process's own entry.
    virtual ProcessEntry self() = 0;
    // Every process the table can read.
    virtual std::vector<ProcessEntry> list() = 0;
    // Asks the process to quit (SIGTERM, never a kill); false when the
    // request couldn't be sent.
    virtual bool terminate(const ProcessEntry& process) = 0;
    // True once the process has ended (a pid now used by another process,
    // one with another start time, counts as ended).
    virtual bool isTerminated(const ProcessEntry& process) = 0;
};

// The table of this machine, read from `procRoot` (normally "/proc").
class ProcProcessTable final : public ProcessTable {
public:
    explicit ProcProcessTable(std::string procRoot = "/proc");
    ProcessEntry self() override;
    std::vector<ProcessEntry> list() override;
    bool terminate(const ProcessEntry& process) override;
    bool isTerminated(const ProcessEntry& process) override;

    // One entry from the folder of a process, none when it is gone.
    std::optional<ProcessEntry> read(pid_t pid) const;

private:
    std::string root_;
};

}  // namespace vestrel
