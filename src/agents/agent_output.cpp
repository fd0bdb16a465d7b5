/*
 * Gathers a run's text in OutputBatch until it is taken, then numbers and keeps it in
 * OutputHistory. Neither class sends or schedules anything, so the caller must act on what enqueue
 * returns. Appending doesn't enforce the history limit; that waits for trim.
 */
#include "agents/agent_output.hpp"

#include <algorithm>

namespace vestrel {

OutputBatch::Next OutputBatch::enqueue(AgentStream stream, std::string text) {
    if (text.empty()) return Next::nothing;
    pendingBytes_ += static_cast<int64_t>(text.size());
    if (!pending_.empty() && pending_.back().first == stream)
        pending_.back().second += text;
    else
        pending_.emplace_back(stream, std::move(text));
    // Tested before the scheduled mark, so a large burst doesn't wait for a delayed flush already
    // arranged.
    if (pendingBytes_ >= agentFlushThreshold) return Next::flushNow;
    if (flushScheduled_) return Next::nothing;
    flushScheduled_ = true;
    return Next::scheduleFlush;
}

std::vector<OutputBatch::Entry> OutputBatch::take() {
    // Left set, this mark would keep later small text waiting for the threshold.
    flushScheduled_ = false;
    pendingBytes_ = 0;
    return std::exchange(pending_, {});
}

AgentOutput OutputHistory::append(const Uuid& run, AgentStream stream, std::string text) {
    AgentOutput chunk{run, nextIndex_++, stream, std::move(text)};
    keptBytes_ += static_cast<int64_t>(chunk.text.size());
    chunks_.push_back(chunk);
    return chunk;
}

void OutputHistory::trim() {
    std::size_t drop = 0;
    // Two kept chunks of 600,000 bytes exceed the limit, so the first goes and 600,000 remain.
    while (keptBytes_ > agentHistoryBytes && chunks_.size() - drop >= 2) {
        keptBytes_ -= static_cast<int64_t>(chunks_[drop].text.size());
        ++drop;
    }
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::vector<AgentOutput> OutputHistory::after(std::optional<int64_t> after) const {
    std::vector<AgentOutput> result;
    for (const auto& chunk : chunks_)
        if (!after || chunk.index > *after) result.push_back(chunk);
    return result;
}

std::optional<int64_t> OutputHistory::lastIndex() const {
    // Counts chunks made, not kept, so trimming doesn't change the answer: after three appends it
    // is 2.
    if (nextIndex_ == 0) return std::nullopt;
    return nextIndex_ - 1;
}

}  // namespace vestrel
