#pragma once
// What the host model hands the agent host: the on/off switch, the owner's
// commands and the time limit of every run. The agent host names it
// AgentHost::Settings.

#include <cstdint>
#include <vector>

#include "agents/agent_command.hpp"

namespace vestrel {

struct AgentHostSettings {
    bool enabled = false;
    std::vector<AgentCommand> commands;  // in the owner's order: order matters for equality
    int64_t timeLimit = 600;             // seconds

    // enabled, then commands element by element, then timeLimit.
    bool operator==(const AgentHostSettings&) const = default;
};

}  // namespace vestrel
