/*
 * Wraps each agent payload in a control message and gets it back by asking the message for one
 * payload type after another.
 */
#include "agents/agent_replies.hpp"

namespace vestrel::agent_replies {

ControlMessage commands(AgentCommandList list) { return ControlMessage(std::move(list)); }
ControlMessage started(AgentStarted started) { return ControlMessage(std::move(started)); }
ControlMessage output(AgentOutput chunk) { return ControlMessage(std::move(chunk)); }
ControlMessage finished(AgentFinish finish) { return ControlMessage(std::move(finish)); }

// Gives the bare payload; it becomes a message only through finished().
AgentFinish unknownRun(const Uuid& run) {
    AgentFinish finish;
    finish.run = run;
    finish.reason = AgentFinish::Reason::unknown;
    finish.message = "This Mac no longer has that run.";
    return finish;
}

// The payload is copied out, so the result stays usable after the message is gone.
Payload payload(const ControlMessage& message) {
    if (auto* m = message.as<AgentCommandList>()) return *m;
    if (auto* m = message.as<AgentStarted>()) return *m;
    if (auto* m = message.as<AgentOutput>()) return *m;
    if (auto* m = message.as<AgentFinish>()) return *m;
    return std::monostate{};
}

}  // namespace vestrel::agent_replies
