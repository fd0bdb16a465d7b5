/*
 * Turns the agent records into JSON objects and back. Each record has a reader that first requires
 * an object and then fills the caller's value key by key, and a writer that builds a new object
 * with the same keys. The three enumerations get readers of their own, which pass through
 * expectString and then a lenient text function, so an unfamiliar name becomes a default while a
 * value of another JSON type still fails. No state is kept between calls.
 */
#include "wire/agent_messages.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

using Wire::field;
using Wire::Json;
using Wire::put;

namespace {

// Gives a reference into `json` instead of a copy, so it holds only as long as that value does.
// The type is tested first so that a number, null or object fails with the decoder's own message.
const std::string& expectString(const Json& json) {
    if (!json.is_string()) Wire::failDecode("expected a string");
    return json.get_ref<const std::string&>();
}

}  // namespace

// Compares the exact text, case included: "shell" gives shell, but "Shell", "" and "tool" itself
// all fall through to tool.
AgentKind agentKindLenient(std::string_view text) {
    if (text == "assistant") return AgentKind::assistant;
    if (text == "shell") return AgentKind::shell;
    return AgentKind::tool;
}

AgentStream agentStreamLenient(std::string_view text) { return text == "err" ? AgentStream::err : AgentStream::out; }

// Goes through the strict name lookup, so a case added to EnumNames is recognised here without a
// change. "timedOut" gives timedOut and "unknown" gives unknown, since both are listed names;
// "paused" is not listed and gives failed.
AgentFinish::Reason agentFinishReasonLenient(std::string_view text) {
    return fromString<AgentFinish::Reason>(text).value_or(AgentFinish::Reason::failed);
}

void fromWireJson(const Json& json, AgentKind& out) { out = agentKindLenient(expectString(json)); }
void fromWireJson(const Json& json, AgentStream& out) { out = agentStreamLenient(expectString(json)); }
void fromWireJson(const Json& json, AgentFinish::Reason& out) { out = agentFinishReasonLenient(expectString(json)); }

void fromWireJson(const Json& json, AgentCommandInfo& out) {
    Wire::expectObject(json);
    field(json, "id", out.id);
    field(json, "name", out.name);
    field(json, "detail", out.detail);
    field(json, "kind", out.kind);
    field(json, "program", out.program);
}

// The keys must match those of the reader above letter for letter, as nothing ties the two lists
// together; the same holds for each pair below.
Json toWireJson(const AgentCommandInfo& value) {
    Json json = Json::object();
    put(json, "id", value.id);
    put(json, "name", value.name);
    put(json, "detail", value.detail);
    put(json, "kind", value.kind);
    put(json, "program", value.program);
    return json;
}

void fromWireJson(const Json& json, AgentCommandList& out) {
    Wire::expectObject(json);
    field(json, "enabled", out.enabled);
    field(json, "commands", out.commands);
    field(json, "timeLimit", out.timeLimit);
}

Json toWireJson(const AgentCommandList& value) {
    Json json = Json::object();
    put(json, "enabled", value.enabled);
    put(json, "commands", value.commands);
    put(json, "timeLimit", value.timeLimit);
    return json;
}

void fromWireJson(const Json& json, AgentRunRequest& out) {
    Wire::expectObject(json);
    field(json, "run", out.run);
    field(json, "command", out.command);
    field(json, "text", out.text);
}

Json toWireJson(const AgentRunRequest& value) {
    Json json = Json::object();
    put(json, "run", value.run);
    put(json, "command", value.command);
    put(json, "text", value.text);
    return json;
}

void fromWireJson(const Json& json, AgentAttach& out) {
    Wire::expectObject(json);
    field(json, "run", out.run);
    field(json, "after", out.after);
}

Json toWireJson(const AgentAttach& value) {
    Json json = Json::object();
    put(json, "run", value.run);
    put(json, "after", value.after);
    return json;
}

void fromWireJson(const Json& json, AgentStarted& out) {
    Wire::expectObject(json);
    field(json, "run", out.run);
    field(json, "command", out.command);
    field(json, "timeLimit", out.timeLimit);
    field(json, "elapsed", out.elapsed);
}

Json toWireJson(const AgentStarted& value) {
    Json json = Json::object();
    put(json, "run", value.run);
    put(json, "command", value.command);
    put(json, "timeLimit", value.timeLimit);
    put(json, "elapsed", value.elapsed);
    return json;
}

void fromWireJson(const Json& json, AgentOutput& out) {
    Wire::expectObject(json);
    field(json, "run", out.run);
    field(json, "index", out.index);
    field(json, "stream", out.stream);
    field(json, "text", out.text);
}

Json toWireJson(const AgentOutput& value) {
    Json json = Json::object();
    put(json, "run", value.run);
    put(json, "index", value.index);
    put(json, "stream", value.stream);
    put(json, "text", value.text);
    return json;
}

// A new AgentFinish starts with reason exited, but an unlisted name read here replaces it with
// failed, so a finish this program doesn't recognise isn't taken for a normal exit.
void fromWireJson(const Json& json, AgentFinish& out) {
    Wire::expectObject(json);
    field(json, "run", out.run);
    field(json, "reason", out.reason);
    field(json, "status", out.status);
    field(json, "message", out.message);
    field(json, "duration", out.duration);
    field(json, "lastIndex", out.lastIndex);
}

Json toWireJson(const AgentFinish& value) {
    Json json = Json::object();
    put(json, "run", value.run);
    put(json, "reason", value.reason);
    put(json, "status", value.status);
    put(json, "message", value.message);
    put(json, "duration", value.duration);
    put(json, "lastIndex", value.lastIndex);
    return json;
}

}  // namespace vestrel
