/*
 * Exercises the text form of a command: splitting a typed line into arguments, writing arguments
 * back as one line, deciding which text must be quoted, and wording a number of seconds. Splitting
 * and writing are first pinned separately against literal results, then chained, so that a written
 * line has to split back into the list it came from. The tests share no state and can run in any
 * order.
 */
#include "agents/command_line_text.hpp"
#include "agents/duration_text.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using Arguments = std::vector<std::string>;

// A quote or backslash opens an argument even when no character follows: '' and a lone backslash
// each give one empty argument, while a line of spaces gives none. Quotes don't end a word, so x'y
// z'w is the one argument xy zw. An unclosed quote runs to the end of the line instead of failing.
TEST(SplitArguments, FollowsTheQuotingRules) {
    struct Case {
        std::string line;
        Arguments expected;
    };
    // Some literals are split in two, as in "\xA0" "b", because a hex escape takes in every hex
    // digit after it and would swallow the b.
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"-p  --model x", {"-p", "--model", "x"}},
        {"a '' b", {"a", "", "b"}},
        {"'it'\\''s'", {"it's"}},
        {"a\\ b", {"a b"}},
        {"'x\\y'", {"x\\y"}},
        {"'abc def", {"abc def"}},
        {"abc\\", {"abc"}},
        {"\\", {""}},
        {"x'y z'w", {"xy zw"}},
        {"\"a\\nb\"", {"anb"}},              // inside double quotes a backslash escapes anything
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"a\tb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\xC2\xA0" "b\xE2\x80\x83" "c", {"a", "b", "c"}},  // no-break space, em space
        {"  lead trail  ", {"lead", "trail"}},
        {"$HOME *.txt ~ ; | #x", {"$HOME", "*.txt", "~", ";", "|", "#x"}},
        {"\"open to the end", {"open to the end"}},
        {"h\xC3\xA9llo w\xC3\xB6rld", {"h\xC3\xA9llo", "w\xC3\xB6rld"}},
        {"\\'", {"'"}},
        {"\"\"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitArguments(c.line), c.expected) << "line: " << c.line;
}

TEST(ShellQuoted, WritesEachArgumentAsOneWord) {
    struct Case {
        Arguments arguments;
        std::string expected;
    };
    // A single quote can't stand inside single quotes, so the quoted run is closed, an escaped
    // quote added and the run reopened: it's becomes 'it'\''s'.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"claude", "-p"}, "claude -p"},
        {{"echo", ""}, "echo ''"},
        {{"say", "hello world"}, "say 'hello world'"},
        {{"it's"}, "'it'\\''s'"},
        {{"a=b:c,d+e@f%g^h"}, "a=b:c,d+e@f%g^h"},
        {{"h\xC3\xA9llo"}, "h\xC3\xA9llo"},
        {{"~/dir"}, "'~/dir'"},
        {{"x*"}, "'x*'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellQuoted(c.arguments), c.expected);
}

TEST(NeedsQuoting, AcceptsLettersMarksAndNumbersOfAnyScript) {
    // Empty text has no character that needs quotes, yet shellQuoted must still write '' for an
    // empty argument, or the argument would vanish on splitting.
    EXPECT_FALSE(needsQuoting(""));
    EXPECT_FALSE(needsQuoting("-_./=:,+@%^"));
    EXPECT_FALSE(needsQuoting("\xC2\xB2"));           // superscript two: a number, not a digit
    EXPECT_FALSE(needsQuoting("e\xCC\x81"));          // e + combining acute: a mark
    EXPECT_FALSE(needsQuoting("\xE6\x97\xA5\xE6\x9C\xAC"));  // Japanese letters
    EXPECT_TRUE(needsQuoting("a b"));
    EXPECT_TRUE(needsQuoting("\xC2\xA0"));            // no-break space
    EXPECT_TRUE(needsQuoting("$"));
    EXPECT_TRUE(needsQuoting("\xF0\x9F\x98\x80"));    // emoji is a symbol
    EXPECT_TRUE(needsQuoting("ab\xFF"));              // ill-formed bytes
}

TEST(ShellQuoted, SplitsBackToTheSameArguments) {
    // The empty list and a list of one empty string must stay apart: they are written as an empty
    // line and as ''. Ill-formed bytes have to come back unchanged too.
    const std::vector<Arguments> lists = {
        {},
        {""},
        {"", ""},
        {"plain", "two words", "it's", "'", "''", "\\", "a\\b", "\"", "\\'", "'\\''"},
        {" leading", "trailing ", "\t", "\n", "line\nbreak", "\xC2\xA0nbsp"},
        {"h\xC3\xA9llo", "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xF0\x9F\x98\x80", "e\xCC\x81"},
        {"'\xCC\x81", "\\\xCC\x81", "\xCC\x81'"},  // combining marks right after a quote or backslash
        {"$HOME", "*", "~", "a;b", "x|y", "#", "!", "`cmd`", "$(cmd)"},
        {"-p", "--model=x", "a=b:c,d+e@f%g^h"},
        {"bad\xFF" "bytes", "\xC3"},
    };
    for (const auto& list : lists) {
        const std::string line = shellQuoted(list);
        EXPECT_EQ(splitArguments(line), list) << "line: " << line;
    }
}

// A unit is used only when it divides the seconds exactly: 3600 is 1 hour, 5400 isn't a whole
// number of hours and reads 90 minutes, and 61 falls through to seconds.
TEST(DurationText, UsesTheLargestWholeUnit) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {60, "1 minute"},   {600, "10 minutes"}, {3600, "1 hour"},      {5400, "90 minutes"},
        {7200, "2 hours"},  {10800, "3 hours"},  {61, "61 seconds"},    {10, "10 seconds"},
        {1800, "30 minutes"}, {90, "90 seconds"}, {1, "1 seconds"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(durationText(seconds), text) << seconds;
}

}  // namespace
}  // namespace vestrel
