#pragma once
// What the agents section shows for its commands and recent runs, as plain
// functions of the records: symbols, texts, tones and the time-limit
// choices. The widgets only lay these out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_command.hpp"
#include "agents/agent_preset.hpp"
#include "agents/agent_run_record.hpp"
#include "ui/view_tone.hpp"
#include "wire/agent_messages.hpp"

namespace vestrel {

// " · ": the separator between parts of one line.
inline constexpr const char* kLineSeparator = " \u00B7 ";

// The symbol of a program kind: sparkles, terminal or gearshape.
std::string agentKindSymbol(AgentKind kind);

// One preset item of the "Add Command" menu, in the presets' order.
struct AddCommandItem {
    AgentPreset preset;
    std::string label;
    std::string symbol;
};
const std::vector<AddCommandItem>& addCommandPresetItems();
inline constexpr const char* kOtherCommandLabel = "Other\u2026";
inline constexpr const char* kOtherCommandSymbol = "ellipsis";

// A command with a fresh upper-case UUID, no name or program, no arguments,
// working in `folder`.
AgentCommand blankAgentCommand(const std::string& folder);

// The program's file name and the fixed arguments, quoted as the agent host
// quotes them, then " · " and the folder with the home folder as "~".
std::string commandDetailLine(const AgentCommand& command);

// "Can't find <program>" when the program isn't a runnable file, else none.
std::optional<std::string> missingProgramHelp(const AgentCommand& command);

// The "Stop after" picker: the six standard limits, and a stored limit that
// isn't one of them in its place by size, so the picker shows what is stored
// without changing it.
struct TimeLimitChoice {
    int64_t seconds;
    std::string label;
};
std::vector<TimeLimitChoice> timeLimitChoices(int64_t stored);

// How many recent runs get a row.
inline constexpr std::size_t kRecentRunRows = 4;

// A run's status icon: a symbol in a tone, or none for a running run (the
// row shows a small busy indicator instead).
struct RunStatusIcon {
    std::optional<std::string> symbol;
    Tone tone = Tone::secondary;
    bool operator==(const RunStatusIcon&) const = default;
};
RunStatusIcon runStatusIcon(const AgentRunRecord& run);

// "Running", "Done", "Exit 2", "Refused: …" and so on.
std::string runOutcomeText(const AgentRunRecord& run);

// The first line with any text in it; the whole text when there is none.
// Every Unicode line break separates lines (CR LF counts as one break).
std::string firstNonEmptyLine(std::string_view text);

// The three lines and the help text of a run's row.
std::string runTitleLine(const AgentRunRecord& run);
std::string runTimeLine(const AgentRunRecord& run, std::chrono::system_clock::time_point now);
std::string runHelpText(const AgentRunRecord& run);

}  // namespace vestrel
