/*
 * Turns a preset into launchable data by looking its case up in one fixed table: the text form,
 * the parsing of that text and the new command read the same row. A command takes the row's texts
 * and resolves its program at the moment it is made.
 */
#include "agents/agent_preset.hpp"

#include <vector>

#include "agents/program_resolution.hpp"
#include "wire/uuid.hpp"

namespace vestrel {
namespace {

struct PresetRow {
    std::string_view rawValue;
    std::string_view name;
    std::string_view program;  // bare names are searched, absolute paths taken when runnable
    std::vector<std::string> arguments;
};

// The case's number is the row index, so the rows must stand in the order of the enum: shell is 2
// and gives the third row.
const PresetRow& row(AgentPreset::Case value) {
    static const std::array<PresetRow, 4> rows = {{
        {"claude", "Claude Code", "claude", {"-p"}},
        {"codex", "Codex", "codex", {"exec"}},
        {"shell", "Shell", "/bin/zsh", {"-l", "-c"}},
        {"echo", "Echo", "/bin/echo", {}},
    }};
    return rows[static_cast<size_t>(value)];
}

}  // namespace

std::optional<AgentPreset> AgentPreset::fromRawValue(std::string_view text) {
    for (Case value : allCases) {
        if (row(value).rawValue == text) return AgentPreset(value);
    }
    return std::nullopt;
}

std::string_view AgentPreset::rawValue() const { return row(value_).rawValue; }

AgentCommand AgentPreset::command(const std::string& folder) const {
    const PresetRow& preset = row(value_);
    AgentCommand command;
    command.id = Uuid::random().toString();
    command.name = preset.name;
    command.program = resolveProgram(preset.program).value_or(std::string(preset.program));
    command.arguments = preset.arguments;
    command.folder = folder;
    return command;
}

}  // namespace vestrel
