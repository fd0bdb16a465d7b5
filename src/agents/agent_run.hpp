#pragma once
// AgentHost::Run: everything the host keeps about one accepted request, from
// launch until pruning. Touched on the agents queue only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_host.hpp"
#include "agents/agent_output.hpp"
#include "agents/utf8_pieces.hpp"
#include "platform/child_process.hpp"

namespace vestrel {

struct AgentHost::Run {
    Uuid id;               // chosen by the device
    AgentCommand command;  // as configured at launch; later edits don't touch it
    Uuid deviceID;         // with keyID: who may re-attach and stop
    std::string keyID;
    int64_t timeLimit = 0;  // seconds
    MonotonicTime started;
    AgentRunRecord record;

    std::unique_ptr<ChildProcess> process;  // owns the pipes; released at the end
    pid_t pid = 0;                          // 0 until launched
    std::map<AgentStream, UTF8Pieces> decoders;
    int openStreams = 2;  // pipes not yet at end of file
    std::optional<ChildExit> exit;

    std::optional<AgentFinish::Reason> stopReason;  // the first stop's, never changed
    std::optional<std::string> stopMessage;

    int64_t totalBytes = 0;  // raw bytes of both streams
    OutputBatch pending;
    OutputHistory history;
    std::map<Uuid, Viewer> watchers;  // by session

    std::optional<AgentFinish> finish;  // set once; unfinished while absent
    std::optional<WallTime> finishedAt;
    std::vector<ScheduledJob> timers;  // time limit, stop escalation, exit grace

    bool finished() const { return finish.has_value(); }
};

}  // namespace vestrel
