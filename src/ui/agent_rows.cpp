/*
 * Turns command and run records into the strings, symbols, tones and choices that the agents
 * section displays. Nothing here touches a widget or the model. A run's icon and its outcome text
 * come from separate switches over the same outcome, so a new finish reason needs a case in both
 * or the two will disagree. The line builders join their parts with the shared separator.
 */
#include "ui/agent_rows.hpp"

#include "agents/command_line_text.hpp"
#include "agents/duration_text.hpp"
#include "agents/program_resolution.hpp"
#include "agents/unicode_text.hpp"
#include "ui/relative_dates.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

std::string agentKindSymbol(AgentKind kind) {
    switch (kind) {
        case AgentKind::assistant:
            return "sparkles";
        case AgentKind::shell:
            return "terminal";
        case AgentKind::tool:
            break;
    }
    return "gearshape";
}

// The list is built once, on the first call, and the returned reference stays valid from then on.
// An item's position matters: the menu passes it back as an index.
const std::vector<AddCommandItem>& addCommandPresetItems() {
    static const std::vector<AddCommandItem> items = {
        {AgentPreset::claude, "Claude Code", "sparkles"},
        {AgentPreset::codex, "Codex", "sparkles"},
        {AgentPreset::shell, "Shell", "terminal"},
        {AgentPreset::echo, "Echo (to try it out)", "gearshape"},
    };
    return items;
}

AgentCommand blankAgentCommand(const std::string& folder) {
    return AgentCommand{Uuid::random().toString(), {}, {}, {}, folder};
}

std::string commandDetailLine(const AgentCommand& command) {
    std::vector<std::string> words{lastPathComponent(command.program)};
    words.insert(words.end(), command.arguments.begin(), command.arguments.end());
    return shellQuoted(words) + kLineSeparator + abbreviatingWithTilde(command.folder);
}

std::optional<std::string> missingProgramHelp(const AgentCommand& command) {
    if (isRunnableFile(command.program)) return std::nullopt;
    return "Can't find " + command.program;
}

// Walks the ascending standard limits and slips the stored one in before the first that isn't
// smaller. With 900 stored, 60, 300 and 600 pass, 900 goes in before 1800, and seven choices come
// back; with 600 stored nothing is added. storedPlaced keeps the larger limits that follow from
// adding it again.
std::vector<TimeLimitChoice> timeLimitChoices(int64_t stored) {
    static constexpr int64_t standard[] = {60, 300, 600, 1800, 3600, 10800};
    std::vector<TimeLimitChoice> choices;
    bool storedPlaced = false;
    for (int64_t seconds : standard) {
        if (!storedPlaced && stored <= seconds) {
            if (stored != seconds) choices.push_back({stored, durationText(stored)});
            storedPlaced = true;
        }
        choices.push_back({seconds, durationText(seconds)});
    }
    // Still unplaced only when the stored limit is above 10800, so it goes last.
    if (!storedPlaced) choices.push_back({stored, durationText(stored)});
    return choices;
}

RunStatusIcon runStatusIcon(const AgentRunRecord& run) {
    if (!run.outcome) return {std::nullopt, Tone::secondary};
    switch (*run.outcome) {
        case AgentFinish::Reason::exited:
            // status is optional: a missing one doesn't equal 0, so it gets the orange mark, in
            // line with "Exit ?" in runOutcomeText.
            if (run.status == 0) return {"checkmark.circle.fill", Tone::green};
            return {"exclamationmark.circle.fill", Tone::orange};
        case AgentFinish::Reason::stopped:
            return {"stop.circle.fill", Tone::secondary};
        case AgentFinish::Reason::timedOut:
            return {"timer", Tone::orange};
        case AgentFinish::Reason::refused:
            return {"hand.raised.fill", Tone::orange};
        case AgentFinish::Reason::tooMuchOutput:
        case AgentFinish::Reason::failed:
        case AgentFinish::Reason::unknown:
            break;
    }
    return {"exclamationmark.circle.fill", Tone::orange};
}

std::string runOutcomeText(const AgentRunRecord& run) {
    if (!run.outcome) return "Running";
    switch (*run.outcome) {
        case AgentFinish::Reason::exited:
            if (!run.status) return "Exit ?";
            if (*run.status == 0) return "Done";
            return "Exit " + std::to_string(*run.status);
        case AgentFinish::Reason::stopped:
            return "Stopped";
        case AgentFinish::Reason::timedOut:
            return "Timed out";
        case AgentFinish::Reason::tooMuchOutput:
            return "Too much output";
        case AgentFinish::Reason::refused:
            return "Refused: " + run.message.value_or("not allowed");
        case AgentFinish::Reason::failed:
            return "Couldn't start";
        case AgentFinish::Reason::unknown:
            break;
    }
    return run.message.value_or("Ended");
}

namespace {

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Collects a line until a break ends it. For "\r\nhi\nyo" the first two breaks find an empty line
// and are passed over, then the third stores "hi". Spaces count as text. Once a line is found, the
// visitor ignores the remaining code points.
std::string firstNonEmptyLine(std::string_view text) {
    std::string line;
    std::optional<std::string> found;
    forEachCodePoint(text, [&](char32_t c, std::string_view bytes) {
        if (found) return;
        if (isLineBreak(c)) {
            if (!line.empty()) found = line;
            line.clear();
        } else {
            line.append(bytes);
        }
    });
    if (found) return *found;
    // The last line may have no break after it, so "hi" alone is found here.
    if (!line.empty()) return line;
    return std::string(text);
}

std::string runTitleLine(const AgentRunRecord& run) { return run.command + kLineSeparator + run.device; }

std::string runTimeLine(const AgentRunRecord& run, std::chrono::system_clock::time_point now) {
    return relativeDateText(run.startedAt, now) + kLineSeparator + runOutcomeText(run);
}

std::string runHelpText(const AgentRunRecord& run) { return run.message.value_or(run.instruction); }

}  // namespace vestrel
