#pragma once
// agentKind: what sort of program a command runs, judged from its file name
// alone (no file access; any thread): a known shell, a known assistant, or a tool.

#include <string_view>

#include "wire/agent_messages.hpp"

namespace vestrel {

// The last path component, fully lower-cased (Unicode), compared whole with
// the shell names first and then the assistant names; anything else is a tool.
AgentKind agentKind(std::string_view program);

}  // namespace vestrel
