#pragma once
// The four control messages the agent host sends, built from their payloads,
// and the payload read back from such a message.

#include <variant>

#include "wire/agent_messages.hpp"
#include "wire/control_message.hpp"

namespace vestrel::agent_replies {

ControlMessage commands(AgentCommandList list);
ControlMessage started(AgentStarted started);
ControlMessage output(AgentOutput chunk);
ControlMessage finished(AgentFinish finish);

// The answer about a run this host doesn't have. A stranger gets the same
// answer for a run of another device, so it can't tell a foreign run from a
// missing one.
AgentFinish unknownRun(const Uuid& run);

// The agent payload of a message; monostate for any other message.
using Payload = std::variant<std::monostate, AgentCommandList, AgentStarted, AgentOutput, AgentFinish>;
Payload payload(const ControlMessage& message);

}  // namespace vestrel::agent_replies
