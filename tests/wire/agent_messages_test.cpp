/*
 * Reads agent records from JSON text and writes them back, checking both what is accepted and what
 * is refused. Three builders assemble a record around one shared run identifier or command and
 * leave a single field open, so that a test varies just that field. The text goes through
 * decodeText, whose result must be tested before it is dereferenced. The way back uses
 * encodedJson, which is compared either with parsed JSON or, dumped and decoded again, with the
 * starting value.
 */
#include <gtest/gtest.h>

#include "json_helpers.hpp"
#include "wire/agent_messages.hpp"

namespace vestrel {
namespace {

using testing::decodeText;
using testing::encodedJson;
using testing::parsed;

// Written in upper case, which matters to the comparison with a lower-case spelling in
// AgentRecords. It is a plain character pointer, so the texts below start from a std::string to
// make + concatenate.
constexpr const char* run = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";

// The argument is raw JSON, not plain text: a caller passes the quotes along with a word, and can
// therefore also pass 1 or null to try a wrong type.
std::string outputWithStream(const std::string& stream) {
    return std::string(R"({"run":")") + run + R"(","index":3,"text":"hi","stream":)" + stream + "}";
}

// The reason is spliced in unescaped, so an argument may close its own string and go on with
// further fields. The status range check in the AgentFinish test relies on that.
std::string finishWithReason(const std::string& reason) {
    return std::string(R"({"run":")") + run + R"(","reason":)" + reason + "}";
}

std::string commandWithKind(const std::string& kind) {
    return std::string(R"({"id":"c1","name":"Claude","detail":"claude · ~","kind":)") + kind + "}";
}

// An unknown word falls back to a fixed value, so the record still decodes, while a value that is
// not a JSON string makes the whole record fail. Each table holds both kinds.
TEST(AgentEnumerations, LenientReading) {
    struct Case {
        std::string stream;
        std::optional<AgentStream> expected;
    };
    // Words match by exact case: "Err" is not err and so becomes out, and "stderr" is no alias
    // either. The number and the null are not words, so no fallback applies to them.
    for (const auto& c : std::vector<Case>{{R"("out")", AgentStream::out},
                                           {R"("err")", AgentStream::err},
                                           {R"("Err")", AgentStream::out},
                                           {R"("")", AgentStream::out},
                                           {R"("stderr")", AgentStream::out},
                                           {"1", std::nullopt},
                                           {"null", std::nullopt}}) {
        // A failed decode is turned into nullopt, which lets one comparison cover both the
        // fallback rows and the refused rows.
        auto output = decodeText<AgentOutput>(outputWithStream(c.stream));
        EXPECT_EQ(output ? std::optional(output->stream) : std::nullopt, c.expected) << c.stream;
    }
    struct ReasonCase {
        std::string reason;
        std::optional<AgentFinish::Reason> expected;
    };
    // An unrecognised reason becomes failed, not unknown. The latter is a word of its own that has
    // to be sent literally, so "crashed" gives failed and "unknown" gives unknown.
    for (const auto& c : std::vector<ReasonCase>{{R"("exited")", AgentFinish::Reason::exited},
                                                 {R"("tooMuchOutput")", AgentFinish::Reason::tooMuchOutput},
                                                 {R"("unknown")", AgentFinish::Reason::unknown},
                                                 {R"("crashed")", AgentFinish::Reason::failed},
                                                 {R"("Exited")", AgentFinish::Reason::failed},
                                                 {"2", std::nullopt}}) {
        auto finish = decodeText<AgentFinish>(finishWithReason(c.reason));
        EXPECT_EQ(finish ? std::optional(finish->reason) : std::nullopt, c.expected) << c.reason;
    }
    struct KindCase {
        std::string kind;
        std::optional<AgentKind> expected;
    };
    // Here the fallback is tool, so the "tool" row and the "editor" row give the same result by
    // different routes.
    for (const auto& c : std::vector<KindCase>{{R"("assistant")", AgentKind::assistant},
                                               {R"("shell")", AgentKind::shell},
                                               {R"("Shell")", AgentKind::tool},
                                               {R"("tool")", AgentKind::tool},
                                               {R"("editor")", AgentKind::tool},
                                               {"3", std::nullopt}}) {
        auto command = decodeText<AgentCommandInfo>(commandWithKind(c.kind));
        EXPECT_EQ(command ? std::optional(command->kind) : std::nullopt, c.expected) << c.kind;
    }
    // The plain conversion stays strict.
    EXPECT_EQ(fromString<AgentKind>("editor"), std::nullopt);
    // The same word reads as failed inside a record above, so the fallback belongs to record
    // reading. Code that calls fromString directly has to deal with nullopt itself.
    EXPECT_EQ(fromString<AgentFinish::Reason>("crashed"), std::nullopt);
    EXPECT_EQ(fromString<AgentStream>("err"), AgentStream::err);
}

TEST(AgentAttach, AfterMissingOrNullIsAbsent) {
    // The fragment brings its own leading comma, so the object stays valid JSON when the field is
    // left out whole.
    for (auto extra : {"", R"(,"after":null)"}) {
        auto attach = decodeText<AgentAttach>(std::string(R"({"run":")") + run + "\"" + extra + "}");
        ASSERT_TRUE(attach);
        EXPECT_FALSE(attach->after);
    }
    auto after = decodeText<AgentAttach>(std::string(R"({"run":")") + run + R"(","after":41})");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->after, 41);
    // The first hyphen is moved to the end. The text still has 36 characters and four hyphens, so
    // a check of length or hyphen count would pass it; the hyphen positions have to be verified.
    EXPECT_FALSE(decodeText<AgentAttach>(R"({"run":"0B1C2D3E4F50-6172-8394-A5B6C7D8E9F0-"})"));
}

TEST(AgentFinish, RefusedCarriesReasonAndMessageOnly) {
    // The fields are filled by position: run, reason, status, message, duration, lastIndex.
    // Reordering the struct would silently change what these values mean or stop the test from
    // compiling.
    AgentFinish refused{*Uuid::parse(run), AgentFinish::Reason::refused, std::nullopt, "Agent commands are off.",
                        std::nullopt, std::nullopt};
    // Comparing the whole object also catches extra keys: an absent optional has to be left out,
    // not written as null.
    EXPECT_EQ(encodedJson(refused),
              parsed(std::string(R"({"run":")") + run + R"(","reason":"refused","message":"Agent commands are off."})"));
    AgentFinish exited{*Uuid::parse(run), AgentFinish::Reason::exited, 0, std::nullopt, 1.25, 2};
    auto json = encodedJson(exited);
    // Zero is a real status. An encoder that tested the number instead of the presence of the
    // optional would drop it.
    EXPECT_EQ(json["status"], 0);
    EXPECT_EQ(json["lastIndex"], 2);
    EXPECT_EQ(decodeText<AgentFinish>(json.dump()).value(), exited);
    // JSON has no notation for infinity, so encoding must fail as a whole instead of sending a
    // record with a changed or missing duration.
    exited.duration = INFINITY;
    EXPECT_FALSE(Wire::encodeAs(exited));
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. It has to be refused,
    // since narrowing it would typically give a negative status.
    EXPECT_FALSE(decodeText<AgentFinish>(finishWithReason(R"("exited","status":2147483648)")));
}

TEST(AgentCommandList, DisabledStillCarriesCommandsAndLimit) {
    // An empty command list is written as [] and not dropped, unlike the absent optionals of
    // AgentFinish.
    AgentCommandList list{false, {}, 600};
    EXPECT_EQ(encodedJson(list), parsed(R"({"enabled":false,"commands":[],"timeLimit":600})"));
    AgentCommandList full{true, {{"c1", "Claude", "claude · ~", AgentKind::assistant, "claude"}}, 900};
    EXPECT_EQ(decodeText<AgentCommandList>(encodedJson(full).dump()).value(), full);
    // The single entry has just an id. One incomplete command fails the whole list; it is not
    // skipped to keep the rest.
    EXPECT_FALSE(decodeText<AgentCommandList>(R"({"enabled":true,"commands":[{"id":"c1"}],"timeLimit":1})"));
}

TEST(AgentRecords, RunsCompareAsUuidsAndRoundTrip) {
    auto upper = decodeText<AgentRunRequest>(std::string(R"({"run":")") + run + R"(","command":"c1","text":"fix it"})");
    // The same digits in lower case must give an equal request, so runs are compared by value and
    // not by their text.
    auto lower = decodeText<AgentRunRequest>(R"({"run":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","command":"c1","text":"fix it"})");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    AgentStarted started{*Uuid::parse(run), "Claude", 600, 0};
    EXPECT_EQ(decodeText<AgentStarted>(encodedJson(started).dump()).value(), started);
    AgentOutput output{*Uuid::parse(run), 0, AgentStream::err, "oops\n"};
    EXPECT_EQ(decodeText<AgentOutput>(encodedJson(output).dump()).value(), output);
    // Equal values need equal hashes for use in unordered containers, and here the second value
    // was built by decoding, not by copying.
    EXPECT_EQ(std::hash<AgentOutput>{}(output), std::hash<AgentOutput>{}(*decodeText<AgentOutput>(encodedJson(output).dump())));
}

}  // namespace
}  // namespace vestrel
