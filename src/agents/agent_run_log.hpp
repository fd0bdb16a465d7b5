#pragma once
// AgentRunLog: the history of agent runs across launches, one JSON line per
// record in "$XDG_DATA_HOME/Quintar Host/Agent Runs.jsonl" (default
// ~/.local/share). It only ever appends; a later line about a run replaces
// the earlier ones when read. Trimmed to the newest 2,000 lines at every
// 200th append of a launch and at the start-up read, whatever the file's
// size: only its end is read.
//
// Lives on its own queue "app.quintar.agent-log"; every file access happens
// there. The folder is made 0700 and the file 0600; no error reaches a caller
// (a line that can't be written is lost, and leaves the file as it was; a run
// of such lines is logged when it starts, and with its count when the log
// works again or the log goes away). The first access of a
// launch removes the temporaries an interrupted trim left beside the file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_run_record.hpp"
#include "base/result.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

class AgentRunLog {
public:
    static constexpr size_t kTrimEvery = 200;   // appends
    static constexpr size_t kKeptLines = 2000;  // newest lines kept by a trim
    // The most of the file's end that a read or a trim looks at: far more
    // than 2,000 records take, which each hold a bounded part of the
    // viewer's text.
    static constexpr size_t kLongestTail = 64 * 1024 * 1024;

    // The default location; touches no file.
    AgentRunLog();
    // Another location (tests, benchmarks).
    explicit AgentRunLog(std::filesystem::path url);
    // Waits for the appends already asked for.
    ~AgentRunLog();
    AgentRunLog(const AgentRunLog&) = delete;
    AgentRunLog& operator=(const AgentRunLog&) = delete;

    // $XDG_DATA_HOME (else ~/.local/share) + "/Quintar Host/Agent Runs.jsonl".
    static std::filesystem::path defaultURL();

    const std::filesystem::path& url() const { return url_; }
    const SerialQueue& queue() const { return queue_; }

    // Copies the record and writes it on the queue; returns at once.
    // Appends are carried out one at a time, in call order.
    void append(AgentRunRecord record);

    // The newest runs, newest first, at most `limit`: the last line about a
    // run wins; undecodable lines are skipped. Runs on the queue and waits
    // for it (runs directly when already there); never call it from a job
    // this queue waits on. Trims a file that has grown past 2,000 lines.
    std::vector<AgentRunRecord> recent(size_t limit);

    // Appends carried out since this log was made (read on the queue).
    uint64_t appended() const { return appended_; }

private:
    void write(const AgentRunRecord& record);
    void noteAppend(const Result<void>& written);
    void removeStaleTemporariesOnce();
    void trim();
    // Rewrites the file with the non-empty lines of `tail` only.
    void keepOnly(std::string_view tail);
    std::vector<AgentRunRecord> readAll(bool trimWhenLong);

    std::filesystem::path url_;
    SerialQueue queue_;
    uint64_t appended_ = 0;
    bool sweptTemporaries_ = false;
    uint64_t lostRecords_ = 0;  // failed appends since the last one that worked (on the queue)
};

}  // namespace vestrel
