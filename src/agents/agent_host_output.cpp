// A run's output: counting against the limit, decoding, batching into
// numbered chunks for the watchers, and the end of each pipe.

#include "agents/agent_host.hpp"
#include "agents/agent_replies.hpp"
#include "agents/agent_run.hpp"

namespace vestrel {

void AgentHost::received(const Uuid& runID, AgentStream stream, std::string bytes) {
    VESTREL_ASSERT_ON(queue_);
    Run* run = find(runID);
    if (!run || run->finished()) return;
    auto decoder = run->decoders.find(stream);
    if (decoder == run->decoders.end()) return;

    if (bytes.empty()) {  // end of file, handled even after a stop for too much output
        --run->openStreams;
        enqueueOutput(*run, stream, decoder->second.finish());
        if (run->openStreams < 1 && run->exit) finish(*run);
        return;
    }
    if (run->stopReason == AgentFinish::Reason::tooMuchOutput) return;

    const int64_t before = run->totalBytes;
    run->totalBytes += static_cast<int64_t>(bytes.size());
    if (run->totalBytes <= agentOutputLimit) {
        enqueueOutput(*run, stream, decoder->second.decode(bytes));
        return;
    }
    // Exactly the first agentOutputLimit bytes of the run reach its viewers.
    if (before < agentOutputLimit)
        enqueueOutput(*run, stream,
                      decoder->second.decode(std::string_view(bytes).substr(0, agentOutputLimit - before)));
    stopRun(*run, AgentFinish::Reason::tooMuchOutput, agentOutputLimitMessage);
}

void AgentHost::enqueueOutput(Run& run, AgentStream stream, std::string text) {
    VESTREL_ASSERT_ON(queue_);
    switch (run.pending.enqueue(stream, std::move(text))) {
        case OutputBatch::Next::nothing:
            return;
        case OutputBatch::Next::flushNow:
            flush(run);
            return;
        case OutputBatch::Next::scheduleFlush: {
            // Not among the run's timers: one that comes after the end finds nothing.
            std::weak_ptr<AgentHost> weak = weak_from_this();
            options_.scheduler->after(queue_, options_.flushDelay, [weak, runID = run.id] {
                auto host = weak.lock();
                if (!host) return;
                if (Run* r = host->find(runID)) host->flush(*r);
            });
            return;
        }
    }
}

void AgentHost::flush(Run& run) {
    VESTREL_ASSERT_ON(queue_);
    auto entries = run.pending.take();
    for (auto& [stream, text] : entries) {
        auto chunk = run.history.append(run.id, stream, std::move(text));
        for (auto& [session, viewer] : run.watchers) viewer.send(agent_replies::output(chunk));
    }
    run.history.trim();
}

}  // namespace vestrel
