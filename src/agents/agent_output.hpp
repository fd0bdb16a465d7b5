#pragma once
// The output of one run between its pipes and its watchers: pending text,
// merged and batched before it is numbered (OutputBatch), and the numbered
// chunks kept so a viewer that re-attaches can catch up (OutputHistory).
// Plain values used on the agents queue only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/agent_messages.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

// Raw bytes of both streams together that a run may print; the first byte
// beyond stops it.
inline constexpr int64_t agentOutputLimit = 4'194'304;
inline constexpr const char* agentOutputLimitMessage = "Stopped after printing 4 MB. Only the first part was sent.";
// Pending text that is sent at once instead of after the short delay.
inline constexpr int64_t agentFlushThreshold = 32'768;
// Chunk text kept for re-attachment (the newest chunk is kept whatever its size).
inline constexpr int64_t agentHistoryBytes = 1'048'576;

class OutputBatch {
public:
    enum class Next { nothing, flushNow, scheduleFlush };
    using Entry = std::pair<AgentStream, std::string>;

    // Adds text, merged into the last entry when that is of the same stream,
    // and says whether to flush now, arrange the delayed flush, or neither
    // (empty text, or a delayed flush already arranged).
    Next enqueue(AgentStream stream, std::string text);
    // Everything pending, in arrival order; clears the scheduled mark too.
    std::vector<Entry> take();

    bool empty() const { return pending_.empty(); }

private:
    std::vector<Entry> pending_;
    int64_t pendingBytes_ = 0;
    bool flushScheduled_ = false;
};

class OutputHistory {
public:
    // Numbers the text as the next chunk and keeps it; the caller sends it.
    AgentOutput append(const Uuid& run, AgentStream stream, std::string text);
    // Drops the oldest chunks while more than agentHistoryBytes are kept,
    // never the newest.
    void trim();
    // Kept chunks with an index above `after` (all when absent), in order.
    std::vector<AgentOutput> after(std::optional<int64_t> after) const;
    // Index of the last chunk made, none before the first.
    std::optional<int64_t> lastIndex() const;

    int64_t nextIndex() const { return nextIndex_; }
    int64_t keptBytes() const { return keptBytes_; }

private:
    std::vector<AgentOutput> chunks_;
    int64_t keptBytes_ = 0;
    int64_t nextIndex_ = 0;
};

}  // namespace vestrel
