#pragma once
// AgentCommand: one entry of the owner's list of programs that a paired viewer
// may run, and its stored JSON form.
//
// JSON of one command: exactly the keys "id", "name", "program", "arguments"
// (array of strings) and "folder", all required with those types; other keys
// are ignored and dropped when the command is written again. The owner's
// list is stored as one JSON array that reads as a whole or not at all.

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vestrel {

struct AgentCommand {
    std::string id;  // a command made here gets a fresh upper-case UUID text, kept across edits
    std::string name;
    std::string program;  // absolute path once saved by the editor; a preset may hold a bare name
    std::vector<std::string> arguments;  // fixed arguments, placed before the viewer's text
    std::string folder;                  // working folder of the run

    // Field by field in declaration order; texts compare by canonical
    // equivalence, as the owner sees them.
    friend bool operator==(const AgentCommand& a, const AgentCommand& b);
};

// The stored list as UTF-8 JSON bytes (written under "agentCommands").
std::string encodeAgentCommands(const std::vector<AgentCommand>& commands);

// The stored list back. A list that doesn't read (not JSON, not an array, or
// any element that isn't a valid command) is an error value naming what is
// wrong; an empty list is a valid list. Never throws.
Result<std::vector<AgentCommand>> decodeAgentCommands(std::string_view bytes);

}  // namespace vestrel

template <>
struct std::hash<vestrel::AgentCommand> {
    size_t operator()(const vestrel::AgentCommand& command) const noexcept;
};
