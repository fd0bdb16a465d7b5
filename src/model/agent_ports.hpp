#pragma once
// What the host model uses of the agent host and the run log. The adapters
// over the real AgentHost and AgentRunLog are made by makeAgentHostPort and
// makeRunLogPort; tests use recording doubles.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/agent_host.hpp"
#include "agents/agent_run_log.hpp"

namespace vestrel {

class AgentHostPort {
public:
    virtual ~AgentHostPort() = default;
    // Hands over the settings; the host applies them on its own queue.
    virtual void apply(AgentHostSettings settings) = 0;
    // Every new or completed run record, on the agents queue. Set before requests arrive.
    virtual void setOnRecord(std::function<void(const AgentRunRecord&)> onRecord) = 0;
    // The owner's stop from the menu; returns at once.
    virtual void stopFromMac(const Uuid& run) = 0;
    // Tells every unfinished run to stop and returns once that is done (quit only).
    virtual void stopAllAndWait(std::string message) = 0;
};

class RunLogPort {
public:
    virtual ~RunLogPort() = default;
    // The newest runs, newest first, at most `limit`; waits for the log's queue.
    virtual std::vector<AgentRunRecord> recent(std::size_t limit) = 0;
    // Writes the record later, in call order; returns at once.
    virtual void append(AgentRunRecord record) = 0;
};

std::shared_ptr<AgentHostPort> makeAgentHostPort(std::shared_ptr<AgentHost> host);
std::shared_ptr<RunLogPort> makeRunLogPort(std::shared_ptr<AgentRunLog> log);

}  // namespace vestrel
