#pragma once
// AgentRunRecord: one line of the agent run log. A launched run gives two
// records with the same id and startedAt (at launch, then at its end); a
// refused request gives one.
//
// Line form, byte for byte: one JSON object, no white space, keys in sorted
// order, absent fields left out (never null), UUIDs upper case, dates as
// "yyyy-MM-ddTHH:mm:ssZ" in UTC (fractions dropped), "/" and non-ASCII
// written as they are, control characters escaped so a record is one line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "wire/agent_messages.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

using WallClock = std::chrono::system_clock;

struct AgentRunRecord {
    Uuid id;                                       // the run id the device chose
    WallClock::time_point startedAt;               // when the request was accepted or refused
    std::optional<WallClock::time_point> finishedAt;  // end or refusal; absent while running
    std::string device;                            // the device's name
    Uuid deviceID;
    DevicePlatform platform = DevicePlatform::iPhone;
    bool relayed = false;
    std::string command;  // the command's name, or "Not on the list (…)"
    std::optional<std::string> commandLine;  // quoted program file name and fixed arguments
    std::optional<std::string> folder;       // with the home folder as "~"
    std::string instruction;                 // first 500 characters of the device's text
    std::optional<AgentFinish::Reason> outcome;
    std::optional<int32_t> status;  // exit status, or 128 + signal
    std::optional<std::string> message;

    bool operator==(const AgentRunRecord&) const = default;
};

// The record's line without its line feed; an error only if it can't be
// written. Ill-formed UTF-8 in a text is written as U+FFFD.
Result<std::string> encodeRunRecordLine(const AgentRunRecord& record);

// One line back. Fails on anything but a record: a missing or mistyped
// required field, a date in another form, an unknown platform. An unknown
// outcome text reads as `failed`; null equals absent for optional fields.
Result<AgentRunRecord> decodeRunRecordLine(std::string_view line);

// Whole-second UTC text, e.g. "2025-06-01T08:30:00Z", and back.
std::string internetDateText(WallClock::time_point date);
std::optional<WallClock::time_point> parseInternetDate(std::string_view text);

}  // namespace vestrel

template <>
struct std::hash<vestrel::AgentRunRecord> {
    size_t operator()(const vestrel::AgentRunRecord& record) const noexcept;
};
