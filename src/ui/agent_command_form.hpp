#pragma once
// The command editor's decisions as plain functions of its four fields:
// loading a command into them, the live command-line preview, the kind hint,
// the checks a save runs (in order, first failure wins) and the folders the
// file choosers start in. The editor widget holds the fields and calls these.

#include <optional>
#include <string>
#include <vector>

#include "agents/agent_command.hpp"
#include "ui/view_tone.hpp"

namespace vestrel {

struct AgentCommandForm {
    std::string name;
    std::string program;
    std::string arguments;  // one line of shell-like words
    std::string folder;
    bool operator==(const AgentCommandForm&) const = default;
};

// The fields for `command`: its arguments quoted as one line, its folder with
// the home folder as "~".
AgentCommandForm formForCommand(const AgentCommand& command);

// On opening: the stored program can't be found any more.
std::optional<std::string> loadProblem(const AgentCommandForm& form);

// The command as it will run, the device's text shown as “what you type”,
// with a second line "in <folder>" when a folder is typed.
std::string commandPreview(const AgentCommandForm& form);

// Under the preview: a warning when the program is a shell, else the note
// that the text is passed as one argument.
struct KindHint {
    std::string text;
    Tone tone;
};
KindHint kindHint(const std::string& programText);

// The save: either the command to store (id kept from `original`, trimmed
// name, resolved program, split arguments, absolute folder) or the problem
// to show. `listed` is the model's list, searched for a clashing name.
struct FormCheck {
    std::optional<AgentCommand> command;
    std::optional<std::string> problem;
};
FormCheck checkForm(const AgentCommandForm& form, const AgentCommand& original,
                    const std::vector<AgentCommand>& listed);

// A chosen file's name as a command name: each word (split at spaces, tabs
// and line breaks) with its first character upper case and the rest lower.
std::string capitalisedWords(const std::string& text);

// Where the program chooser opens: the folder of the program the field
// resolves to, else /usr/local/bin when it exists, else /usr/bin.
std::string programChooserFolder(const std::string& programText);

// Where the folder chooser opens: the typed folder when it is an existing
// absolute folder (after "~" expansion), else the home folder.
std::string folderChooserFolder(const std::string& folderText);

// The path a chosen folder is shown as in the field.
std::string folderFieldText(const std::string& chosenPath);

namespace AgentEditorText {
inline constexpr const char* programPlaceholder = "/usr/local/bin/claude";
inline constexpr const char* programChooserMessage = "Choose the program to run, such as claude or codex.";
inline constexpr const char* folderChooserMessage = "Choose the folder the command runs in.";
}  // namespace AgentEditorText

}  // namespace vestrel
