/*
 * Sorts a program path into shell, assistant or tool by looking its lower-cased last component up
 * in two fixed tables, so recognising another name takes one new table entry.
 */
#include "agents/agent_kind.hpp"

#include <algorithm>
#include <array>

#include "agents/program_resolution.hpp"
#include "agents/unicode_text.hpp"

namespace vestrel {
namespace {

using namespace std::string_view_literals;

// Entries in both tables must be lower case: the name is lower-cased before an exact comparison,
// so "Zsh" here would never match.
constexpr std::array kShellNames = {"zsh"sv, "bash"sv, "sh"sv,  "fish"sv, "dash"sv,   "ksh"sv,
                                    "tcsh"sv, "csh"sv, "nu"sv, "pwsh"sv, "elvish"sv, "xonsh"sv};

constexpr std::array kAssistantNames = {"claude"sv, "codex"sv,        "gemini"sv, "aider"sv,   "goose"sv, "amp"sv,
                                        "opencode"sv, "cursor-agent"sv, "llm"sv,    "ollama"sv,  "chatgpt"sv, "copilot"sv,
                                        "qwen"sv,   "crush"sv,        "droid"sv,  "cline"sv,   "kiro"sv,  "q"sv};

template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

AgentKind agentKind(std::string_view program) {
    // "/bin/ZSH" becomes "zsh", a shell; "zsh-5" equals no whole entry and ends up a tool.
    const std::string name = lowercased(lastPathComponent(program));
    if (contains(kShellNames, name)) return AgentKind::shell;
    if (contains(kAssistantNames, name)) return AgentKind::assistant;
    return AgentKind::tool;
}

}  // namespace vestrel
