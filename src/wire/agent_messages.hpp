#pragma once
// The records of agent commands: the offer, a run request, a re-attach, the
// start notice, numbered output and the finish. Three enumerations read
// leniently (an unknown string gives a default) so a peer that adds a case
// still gets its records through; fromString<E> stays strict.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/hashing.hpp"
#include "wire/json_fwd.hpp"
#include "wire/string_enum.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

using namespace std::string_view_literals;

// Reading: "assistant", "shell", anything else is `tool`.
enum class AgentKind { assistant, shell, tool };
template <>
struct EnumNames<AgentKind> {
    static constexpr std::array names{"assistant"sv, "shell"sv, "tool"sv};
};

// Reading: "err" is `err`, anything else `out`.
enum class AgentStream { out, err };
template <>
struct EnumNames<AgentStream> {
    static constexpr std::array names{"out"sv, "err"sv};
};

AgentKind agentKindLenient(std::string_view text);
AgentStream agentStreamLenient(std::string_view text);

struct AgentCommandInfo {
    std::string id;
    std::string name;
    std::string detail;  // display only, never run
    AgentKind kind = AgentKind::tool;
    std::optional<std::string> program;

    bool operator==(const AgentCommandInfo&) const = default;
    auto fields() const { return std::tie(id, name, detail, kind, program); }
};

struct AgentCommandList {
    bool enabled = false;
    std::vector<AgentCommandInfo> commands;  // empty while disabled
    int64_t timeLimit = 0;                   // seconds

    bool operator==(const AgentCommandList&) const = default;
    auto fields() const { return std::tie(enabled, commands, timeLimit); }
};

struct AgentRunRequest {
    Uuid run;
    std::string command;  // the command's id
    std::string text;     // becomes the program's last argument, never shell text

    bool operator==(const AgentRunRequest&) const = default;
    auto fields() const { return std::tie(run, command, text); }
};

struct AgentAttach {
    Uuid run;
    std::optional<int64_t> after;  // absent: replay every kept chunk

    bool operator==(const AgentAttach&) const = default;
    auto fields() const { return std::tie(run, after); }
};

struct AgentStarted {
    Uuid run;
    std::string command;  // the display name, not the id
    int64_t timeLimit = 0;
    double elapsed = 0;

    bool operator==(const AgentStarted&) const = default;
    auto fields() const { return std::tie(run, command, timeLimit, elapsed); }
};

struct AgentOutput {
    Uuid run;
    int64_t index = 0;
    AgentStream stream = AgentStream::out;
    std::string text;

    bool operator==(const AgentOutput&) const = default;
    auto fields() const { return std::tie(run, index, stream, text); }
};

struct AgentFinish {
    // Reading: a name that is no case gives `failed` (not `unknown`).
    enum class Reason { exited, stopped, timedOut, tooMuchOutput, refused, failed, unknown };

    Uuid run;
    Reason reason = Reason::exited;
    std::optional<int32_t> status;  // exit status, or 128 + signal
    std::optional<std::string> message;
    std::optional<double> duration;  // seconds
    std::optional<int64_t> lastIndex;

    bool operator==(const AgentFinish&) const = default;
    auto fields() const { return std::tie(run, reason, status, message, duration, lastIndex); }
};

template <>
struct EnumNames<AgentFinish::Reason> {
    static constexpr std::array names{"exited"sv,  "stopped"sv, "timedOut"sv, "tooMuchOutput"sv,
                                      "refused"sv, "failed"sv,  "unknown"sv};
};

AgentFinish::Reason agentFinishReasonLenient(std::string_view text);

// Lenient readers: the value must be a string, any string is accepted.
void fromWireJson(const Wire::Json& json, AgentKind& out);
void fromWireJson(const Wire::Json& json, AgentStream& out);
void fromWireJson(const Wire::Json& json, AgentFinish::Reason& out);

void fromWireJson(const Wire::Json& json, AgentCommandInfo& out);
Wire::Json toWireJson(const AgentCommandInfo& value);
void fromWireJson(const Wire::Json& json, AgentCommandList& out);
Wire::Json toWireJson(const AgentCommandList& value);
void fromWireJson(const Wire::Json& json, AgentRunRequest& out);
Wire::Json toWireJson(const AgentRunRequest& value);
void fromWireJson(const Wire::Json& json, AgentAttach& out);
Wire::Json toWireJson(const AgentAttach& value);
void fromWireJson(const Wire::Json& json, AgentStarted& out);
Wire::Json toWireJson(const AgentStarted& value);
void fromWireJson(const Wire::Json& json, AgentOutput& out);
Wire::Json toWireJson(const AgentOutput& value);
void fromWireJson(const Wire::Json& json, AgentFinish& out);
Wire::Json toWireJson(const AgentFinish& value);

}  // namespace vestrel
