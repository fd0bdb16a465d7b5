/*
 * Converts between a stored command and the text the owner edits, and decides whether that text
 * may be saved. formForCommand quotes the arguments and shortens the folder; checkForm goes the
 * other way, splitting the arguments and expanding the folder. The preview and the chooser folders
 * use the same splitting and "~" handling, so what is shown agrees with what a save would store.
 * The functions keep no state, but some look at the file system, so the same text can give another
 * answer later.
 */
#include "ui/agent_command_form.hpp"

#include <filesystem>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "agents/command_line_text.hpp"
#include "agents/program_resolution.hpp"
#include "agents/unicode_text.hpp"
#include "wire/agent_messages.hpp"
#include "agents/agent_kind.hpp"

namespace vestrel {
namespace {

constexpr const char* kOpenQuote = "\u201C";
constexpr const char* kCloseQuote = "\u201D";

// The error_code overload returns false for a missing or unreadable path, where the other overload
// could throw on text the owner has only half typed.
bool isExistingFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The folder text as a path: "~" when empty, trimmed, a leading "~" expanded.
std::string expandedFolder(const std::string& folderText) {
    // Only completely empty text becomes "~". A field of spaces is trimmed afterwards and doesn't
    // turn into the home folder, so callers still test the result.
    const std::string text = folderText.empty() ? std::string("~") : folderText;
    return expandingTilde(trimmingWhiteSpace(text));
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return canonicallyEqual(lowercased(a), lowercased(b));
}

// "/usr/local/bin/claude" gives "/usr/local/bin", and "/claude" gives "/" because cutting at
// position 0 would leave nothing. Text without a slash gives an empty string.
std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

AgentCommandForm formForCommand(const AgentCommand& command) {
    return {command.name, command.program, shellQuoted(command.arguments), abbreviatingWithTilde(command.folder)};
}

std::optional<std::string> loadProblem(const AgentCommandForm& form) {
    // An empty program is no problem yet, so a new command opens without a warning; checkForm asks
    // for the program on save.
    if (form.program.empty() || resolveProgram(form.program)) return std::nullopt;
    return std::string("Can't find ") + kOpenQuote + form.program + kCloseQuote +
           " on this Mac. Install it, or choose the program.";
}

std::string commandPreview(const AgentCommandForm& form) {
    std::vector<std::string> words{form.program.empty() ? std::string("program") : lastPathComponent(form.program)};
    for (std::string& argument : splitArguments(form.arguments)) words.push_back(std::move(argument));
    // The placeholder is added after quoting, so its curly quotes aren't treated as part of an
    // argument. With program /usr/local/bin/claude and arguments -p, the line reads: claude -p
    // “what you type”.
    std::string preview = shellQuoted(words) + " " + kOpenQuote + "what you type" + kCloseQuote;
    if (!form.folder.empty()) {
        preview += "\nin " + abbreviatingWithTilde(expandingTilde(trimmingWhiteSpace(form.folder)));
    }
    return preview;
}

KindHint kindHint(const std::string& programText) {
    if (agentKind(programText) == AgentKind::shell) {
        return {"This is a shell: what you type runs as a script, as you, in this folder.", Tone::orange};
    }
    return {"What you type is passed as one argument, exactly as typed. No shell reads it.", Tone::secondary};
}

// Exactly one of the two results is set on every return. The name is checked before the program
// and the program before the folder, so the owner sees one problem at a time.
FormCheck checkForm(const AgentCommandForm& form, const AgentCommand& original,
                    const std::vector<AgentCommand>& listed) {
    const std::string name(trimmingWhiteSpace(form.name));
    if (name.empty()) return {std::nullopt, "Give it a name, like Claude Code."};
    for (const AgentCommand& other : listed) {
        // The command being edited may itself be in the list; without this skip, saving it under
        // its old name would clash with itself.
        if (other.id == original.id) continue;
        if (sameNameIgnoringCase(other.name, name)) {
            return {std::nullopt, "There's already a command called " + name + "."};
        }
    }
    const std::optional<std::string> program = resolveProgram(form.program);
    if (!program) {
        if (form.program.empty()) return {std::nullopt, "Choose the program to run."};
        return {std::nullopt, std::string("Can't find ") + kOpenQuote + form.program + kCloseQuote +
                                  ". Use its full path, such as " + AgentEditorText::programPlaceholder + "."};
    }
    const std::string folder = expandedFolder(form.folder);
    // The leading slash is required because a relative path such as "Projects" would otherwise be
    // looked up from the process's current directory.
    if (folder.empty() || folder.front() != '/' || !isExistingFolder(folder)) {
        return {std::nullopt, std::string("Can't find the folder ") + kOpenQuote + form.folder + kCloseQuote + "."};
    }
    return {AgentCommand{original.id, name, *program, splitArguments(form.arguments), folder}, std::nullopt};
}

std::string capitalisedWords(const std::string& text) {
    std::string out;
    bool atWordStart = true;
    std::string rest;  // the current word after its first character, lower-cased at its end
    // The rest of a word is collected and lower-cased in one go, so lowercased sees its letters
    // together. For "my TOOL", "M" is written at once, "y" is flushed at the space, then "T" is
    // written and "OOL" becomes "ool", giving "My Tool".
    auto flushRest = [&] {
        out += lowercased(rest);
        rest.clear();
    };
    forEachCodePoint(text, [&](char32_t c, std::string_view bytes) {
        // A hyphen or underscore is not a separator, so "claude-code" becomes "Claude-code".
        const bool separator = c == ' ' || c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 ||
                               c == 0x2029;
        if (separator) {
            flushRest();
            out.append(bytes);
            atWordStart = true;
        } else if (atWordStart) {
            const UChar32 title = u_totitle(static_cast<UChar32>(c));
            if (title == static_cast<UChar32>(c)) {
                out.append(bytes);
            } else {
                icu::UnicodeString one(title);
                one.toUTF8String(out);
            }
            atWordStart = false;
        } else {
            rest.append(bytes);
        }
    });
    // No separator follows the last word, so without this flush all but its first character would
    // be lost.
    flushRest();
    return out;
}

std::string programChooserFolder(const std::string& programText) {
    if (const auto program = resolveProgram(programText)) return parentFolder(*program);
    if (isExistingFolder("/usr/local/bin")) return "/usr/local/bin";
    return "/usr/bin";
}

std::string folderChooserFolder(const std::string& folderText) {
    const std::string folder = expandedFolder(folderText);
    // Asks for the same things as checkForm, so the chooser starts in the typed folder only when a
    // save would accept it.
    if (!folder.empty() && folder.front() == '/' && isExistingFolder(folder)) return folder;
    return homeDirectory();
}

std::string folderFieldText(const std::string& chosenPath) { return abbreviatingWithTilde(chosenPath); }

}  // namespace vestrel
