/*
 * Fixes the stored form of a run record, one JSON object on one line, and the date text inside it.
 * Encoding is compared with two literal lines, and those are decoded back to equal records. The
 * leniency table then alters one piece of the end line at a time to show which deviations still
 * read. The date tests cover rounding, strict syntax and the clock's range.
 */
#include "agents/agent_run_record.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using namespace std::chrono;

// For literals known to be valid: it unwraps the parse without a check.
WallClock::time_point date(std::string_view text) { return parseInternetDate(text).value(); }

// A launch record leaves the finish time, outcome, status and message unset. The device id is
// given in lower case on purpose, since the line must hold it in upper case.
AgentRunRecord echoLaunch() {
    AgentRunRecord record;
    record.id = Uuid::parse("7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9").value();
    record.startedAt = date("2025-06-01T08:30:00Z");
    record.device = "Test iPhone";
    record.deviceID = Uuid::parse("0f8e2c1a-5b6d-4e7f-8a9b-0c1d2e3f4a5b").value();
    record.platform = DevicePlatform::iPhone;
    record.relayed = false;
    record.command = "Echo";
    record.commandLine = "echo";
    record.folder = "~";
    record.instruction = "hello";
    return record;
}

// Keys are in alphabetical order, ids in upper case, and unset fields are left out altogether.
const std::string kLaunchLine =
    R"({"command":"Echo","commandLine":"echo","device":"Test iPhone","deviceID":"0F8E2C1A-5B6D-4E7F-8A9B-0C1D2E3F4A5B","folder":"~","id":"7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","instruction":"hello","platform":"iPhone","relayed":false,"startedAt":"2025-06-01T08:30:00Z"})";
// The end fields take their alphabetical places among the others instead of following at the end.
const std::string kEndLine =
    R"({"command":"Echo","commandLine":"echo","device":"Test iPhone","deviceID":"0F8E2C1A-5B6D-4E7F-8A9B-0C1D2E3F4A5B","finishedAt":"2025-06-01T08:30:01Z","folder":"~","id":"7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","instruction":"hello","outcome":"exited","platform":"iPhone","relayed":false,"startedAt":"2025-06-01T08:30:00Z","status":0})";

TEST(AgentRunRecordLine, WritesTheTwoExampleLinesByteForByte) {
    AgentRunRecord launch = echoLaunch();
    AgentRunRecord end = launch;
    end.finishedAt = date("2025-06-01T08:30:01Z");
    end.outcome = AgentFinish::Reason::exited;
    end.status = 0;

    EXPECT_EQ(encodeRunRecordLine(launch).value(), kLaunchLine);
    EXPECT_EQ(encodeRunRecordLine(end).value(), kEndLine);
    EXPECT_EQ(decodeRunRecordLine(kLaunchLine).value(), launch);
    EXPECT_EQ(decodeRunRecordLine(kEndLine).value(), end);
    // The two records share id and start time, so the hash must take in at least one of the fields
    // that the end sets.
    EXPECT_NE(std::hash<AgentRunRecord>{}(launch), std::hash<AgentRunRecord>{}(end));
}

TEST(AgentRunRecordLine, WritesTextsAsTheyAreButKeepsOneLine) {
    AgentRunRecord record = echoLaunch();
    record.folder = "~/Projects/app";
    // Valid UTF-8 stays as it is, while line feed, tab, quote, backslash and control bytes are
    // escaped; an unescaped line feed would split the record in two. In the message below, the
    // byte 0xFF is not UTF-8 and is written as U+FFFD, so that text does not come back unchanged.
    record.instruction = "caf\xC3\xA9\nline\ttab \"q\" \\ \x01";
    record.message = "bad \xFF byte";
    // 999 ms would round up to the next second; the expected text shows that the fraction is cut
    // off instead.
    record.startedAt = date("2025-06-01T08:30:00Z") + milliseconds(999);
    record.relayed = true;
    record.platform = DevicePlatform::vision;
    record.outcome = AgentFinish::Reason::refused;
    record.finishedAt = record.startedAt;

    const std::string line = encodeRunRecordLine(record).value();
    EXPECT_NE(line.find(R"("folder":"~/Projects/app")"), std::string::npos);
    EXPECT_NE(line.find(R"("instruction":"caf)" "\xC3\xA9" R"(\nline\ttab \"q\" \\ \u0001")"), std::string::npos);
    EXPECT_NE(line.find("\"message\":\"bad \xEF\xBF\xBD byte\""), std::string::npos);
    EXPECT_NE(line.find(R"("startedAt":"2025-06-01T08:30:00Z")"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("null"), std::string::npos);

    const AgentRunRecord back = decodeRunRecordLine(line).value();
    EXPECT_EQ(back.startedAt, date("2025-06-01T08:30:00Z"));  // the fraction is gone
    EXPECT_EQ(back.instruction, record.instruction);
    EXPECT_EQ(back.outcome, AgentFinish::Reason::refused);
}

TEST(AgentRunRecordLine, ReadsLenientlyOnlyWhereAllowed) {
    // Changes the first match in the end line. `from` must occur there, or replace() throws.
    auto with = [](const std::string& from, const std::string& to) {
        std::string line = kEndLine;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    struct Case {
        std::string line;
        bool reads;
    };
    // Leniency is narrow: an outcome may be an unknown word, but not a number; null is accepted
    // for the optional message, but not for the device; unknown keys are ignored, but a missing
    // `relayed` is an error. A status must fit 32 bits, which 4294967296 (2^32) does not. Ids read
    // in either case, platform names only as spelled.
    const std::vector<Case> cases = {
        {with(R"("outcome":"exited")", R"("outcome":"exploded")"), true},
        {with(R"("status":0)", R"("status":0,"message":null)"), true},
        {with(R"("status":0)", R"("status":2.0)"), true},  // a whole float is an integer
        {with(R"("status":0)", R"("status":1.5)"), false},
        {with(R"("status":0)", R"("status":4294967296)"), false},
        {with(R"("status":0)", R"("status":"0")"), false},
        {with(R"("platform":"iPhone")", R"("platform":"android")"), false},
        {with(R"("platform":"iPhone")", R"("platform":"iphone")"), false},
        {with(R"("relayed":false)", R"("relayed":0)"), false},
        {with(R"("relayed":false,)", ""), false},
        {with(R"("device":"Test iPhone")", R"("device":null)"), false},
        {with(R"("outcome":"exited")", R"("outcome":7)"), false},
        {with(R"("startedAt":"2025-06-01T08:30:00Z")", R"("startedAt":"2025-06-01T08:30:00.5Z")"), false},
        {with(R"("startedAt":"2025-06-01T08:30:00Z")", R"("startedAt":1748766600)"), false},
        {with(R"("startedAt":"2025-06-01T08:30:00Z")", R"("startedAt":"2263-01-01T00:00:00Z")"), false},
        {with(R"("id":"7A1B2C3D)", R"("id":"7a1b2c3d)"), true},
        {with(R"("id":"7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9")", R"("id":"run-1")"), false},
        {with(R"("command":"Echo")", R"("command":"Echo","extra":[1,2])"), true},
        {kEndLine.substr(0, kEndLine.size() / 2), false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeRunRecordLine(c.line).ok(), c.reads) << c.line;

    // Relies on the first two rows of the table, so new cases belong after them.
    EXPECT_EQ(decodeRunRecordLine(cases[0].line)->outcome, AgentFinish::Reason::failed);
    EXPECT_EQ(decodeRunRecordLine(cases[1].line)->message, std::nullopt);
}

TEST(InternetDate, WholeSecondsInUtc) {
    EXPECT_EQ(internetDateText(WallClock::time_point{}), "1970-01-01T00:00:00Z");
    // One millisecond before the epoch falls in the last second of 1969: times are rounded down,
    // not towards zero.
    EXPECT_EQ(internetDateText(WallClock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(internetDateText(date("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");
    EXPECT_FALSE(parseInternetDate("2025-13-01T00:00:00Z"));
    EXPECT_FALSE(parseInternetDate("2025-06-01 08:30:00Z"));
    // Means the same instant as a "Z" time, but "Z" is the one form of UTC accepted here.
    EXPECT_FALSE(parseInternetDate("2025-06-01T08:30:00+00:00"));
}

// The two accepted dates lie less than two seconds inside the ends of a signed 64-bit nanosecond
// count. Dates beyond must fail to parse, since converting them would overflow into a wrong time.
TEST(InternetDate, DatesTheClockCantHoldAreNotDates) {
    // The clock counts nanoseconds: about 1677 to 2262.
    EXPECT_EQ(internetDateText(date("2262-04-11T23:47:15Z")), "2262-04-11T23:47:15Z");
    EXPECT_EQ(internetDateText(date("1677-09-21T00:12:45Z")), "1677-09-21T00:12:45Z");
    for (const char* text : {"2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z", "0000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parseInternetDate(text)) << text;
    }
}

}  // namespace
}  // namespace vestrel
