/*
 * Turns the list of agent commands into JSON text and back, and compares and hashes single
 * commands. Encoding writes one object per command into an array; decoding reads the elements in
 * order and gives up at the first bad one, so a partial list never gets out. Equality and hashing
 * both go by the canonical form of the texts and must keep covering the same fields.
 */
#include "agents/agent_command.hpp"

#include "agents/unicode_text.hpp"
#include "wire/hashing.hpp"
#include "wire/json_codec.hpp"

namespace vestrel {
namespace {

using Wire::Json;

// A missing or mistyped key surfaces as an exception, which decodeAgentCommands turns into an
// error value.
AgentCommand readCommand(const Json& json) {
    Wire::expectObject(json);
    AgentCommand command;
    Wire::field(json, "id", command.id);
    Wire::field(json, "name", command.name);
    Wire::field(json, "program", command.program);
    Wire::field(json, "arguments", command.arguments);
    Wire::field(json, "folder", command.folder);
    return command;
}

Json writeCommand(const AgentCommand& command) {
    Json json = Json::object();
    Wire::put(json, "id", command.id);
    Wire::put(json, "name", command.name);
    Wire::put(json, "program", command.program);
    Wire::put(json, "arguments", command.arguments);
    Wire::put(json, "folder", command.folder);
    return json;
}

// Order counts, and the size check keeps b[i] in range.
bool sameArguments(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!canonicallyEqual(a[i], b[i])) return false;
    }
    return true;
}

}  // namespace

bool operator==(const AgentCommand& a, const AgentCommand& b) {
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.name, b.name) && canonicallyEqual(a.program, b.program) &&
           sameArguments(a.arguments, b.arguments) && canonicallyEqual(a.folder, b.folder);
}

std::string encodeAgentCommands(const std::vector<AgentCommand>& commands) {
    Json list = Json::array();
    for (const auto& command : commands) list.push_back(writeCommand(command));
    // Ill-formed UTF-8 (a path from a foreign file system) is written as U+FFFD.
    return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<AgentCommand>> decodeAgentCommands(std::string_view bytes) {
    const std::string prefix = "The stored agent commands can't be read: ";
    // With exceptions off, bad JSON comes back as a discarded value, tested next.
    Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return makeError(prefix + "they are not valid JSON.");
    if (!json.is_array()) return makeError(prefix + "they are not a list.");
    std::vector<AgentCommand> commands;
    commands.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        try {
            commands.push_back(readCommand(json[i]));
        } catch (Wire::DecodeFailure& failure) {
            // Puts the element's position before the path within it, so a fault in the third
            // command is reported under "[2]".
            failure.addPathPrefix("[" + std::to_string(i) + "]");
            return makeError(prefix + failure.message());
        } catch (const std::exception& e) {
            return makeError(prefix + e.what());
        }
    }
    return commands;
}

}  // namespace vestrel

// Commands that compare equal must hash equal, so each text goes through canonicalHash and not a
// hash of its bytes. The argument count is mixed in to help keep lists of different lengths apart.
size_t std::hash<vestrel::AgentCommand>::operator()(const vestrel::AgentCommand& command) const noexcept {
    using vestrel::canonicalHash;
    size_t seed = canonicalHash(command.id);
    vestrel::hashCombine(seed, canonicalHash(command.name));
    vestrel::hashCombine(seed, canonicalHash(command.program));
    vestrel::hashCombine(seed, command.arguments.size());
    for (const auto& argument : command.arguments) vestrel::hashCombine(seed, canonicalHash(argument));
    vestrel::hashCombine(seed, canonicalHash(command.folder));
    return seed;
}
