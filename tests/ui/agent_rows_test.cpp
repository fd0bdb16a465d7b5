/*
 * Checks the strings, icons and choices that the agent rows and the agents section show, without
 * building a widget. Run records are made by a small helper and passed to functions that derive
 * the icon, the outcome, the title and the time line; commands are passed to functions that give
 * the detail line and the warning about a missing program. Those that depend on the home folder or
 * on program lookup create a home first.
 */
#include "ui/agent_rows.hpp"

#include <gtest/gtest.h>

#include "home_fixture.hpp"

namespace vestrel {
namespace {

using Reason = AgentFinish::Reason;

// Builds a record with fixed names, so that a test states just what it varies. No outcome means
// that the run is still going. The start time is left alone and must be set by a test that reads
// it.
AgentRunRecord run(std::optional<Reason> outcome, std::optional<int32_t> status = std::nullopt,
                   std::optional<std::string> message = std::nullopt) {
    AgentRunRecord record;
    record.command = "Echo";
    record.device = "Ann's iPhone";
    record.instruction = "hello";
    record.outcome = outcome;
    record.status = status;
    record.message = std::move(message);
    return record;
}

struct OutcomeCase {
    AgentRunRecord record;
    RunStatusIcon icon;
    std::string text;
};

TEST(AgentRunRowText, IconAndOutcomeTextFollowTheRecord) {
    // The exit status counts for exited runs alone: 0 is done, other numbers are shown, and a
    // missing one becomes a question mark, while the stopped run ignores its 143. The message is
    // used in three ways: a refusal puts it after a prefix, a failed start leaves it out of the
    // line, and an unknown end shows it as the whole text. Refused and unknown have fixed words
    // for when it is missing.
    const std::vector<OutcomeCase> cases = {
        {run(std::nullopt), {std::nullopt, Tone::secondary}, "Running"},
        {run(Reason::exited, 0), {"checkmark.circle.fill", Tone::green}, "Done"},
        {run(Reason::exited, 2), {"exclamationmark.circle.fill", Tone::orange}, "Exit 2"},
        {run(Reason::exited, -1), {"exclamationmark.circle.fill", Tone::orange}, "Exit -1"},
        {run(Reason::exited), {"exclamationmark.circle.fill", Tone::orange}, "Exit ?"},
        {run(Reason::stopped, 143), {"stop.circle.fill", Tone::secondary}, "Stopped"},
        {run(Reason::timedOut), {"timer", Tone::orange}, "Timed out"},
        {run(Reason::tooMuchOutput), {"exclamationmark.circle.fill", Tone::orange}, "Too much output"},
        {run(Reason::refused, std::nullopt, "There's nothing to send."), {"hand.raised.fill", Tone::orange},
         "Refused: There's nothing to send."},
        {run(Reason::refused), {"hand.raised.fill", Tone::orange}, "Refused: not allowed"},
        {run(Reason::failed, std::nullopt, "No such file."), {"exclamationmark.circle.fill", Tone::orange},
         "Couldn't start"},
        {run(Reason::unknown, std::nullopt, "Vestrel Host quit before it ended."),
         {"exclamationmark.circle.fill", Tone::orange}, "Vestrel Host quit before it ended."},
        {run(Reason::unknown), {"exclamationmark.circle.fill", Tone::orange}, "Ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(runStatusIcon(c.record), c.icon);
        EXPECT_EQ(runOutcomeText(c.record), c.text);
    }
}

TEST(AgentRunRowText, HelpTextIsTheMessageElseTheInstruction) {
    EXPECT_EQ(runHelpText(run(Reason::refused, std::nullopt, "There's nothing to send.")), "There's nothing to send.");
    EXPECT_EQ(runHelpText(run(Reason::refused)), "hello");
    EXPECT_EQ(runTitleLine(run(Reason::refused)), "Echo \u00B7 Ann's iPhone");
}

TEST(AgentRunRowText, TimeLineIsRelativeStartAndOutcome) {
    auto record = run(Reason::exited, 0);
    const auto now = std::chrono::system_clock::now();
    record.startedAt = now - std::chrono::minutes(2);
    // The same moment is used for the start and for the call, so the gap is exactly two minutes.
    // Just the digit and the ending are checked, which leaves the wording of the relative time
    // open.
    const std::string line = runTimeLine(record, now);
    EXPECT_NE(line.find("2"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" \u00B7 Done")) << line;
}

TEST(AgentRunRowText, FirstNonEmptyLineSkipsEveryKindOfLineBreak) {
    // Besides newline and carriage return, the breaks include the Unicode line and paragraph
    // separators, next line, vertical tab and form feed. Text made of breaks alone has no line to
    // offer and comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\n\nfix the tests\nthen push", "fix the tests"},
        {"\r\n\r\nwindows", "windows"},
        {"\u2028\u2029\u0085\v\fspaces", "spaces"},
        {"one line", "one line"},
        {"\n\n\n", "\n\n\n"},
        {"", ""},
        {"trailing\n", "trailing"},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(firstNonEmptyLine(text), line) << text;
}

TEST(AgentCommandRowText, DetailLineQuotesLikeTheAgentHostAndAbbreviatesHome) {
    test::HomeFixture home;
    const AgentCommand command{"ID", "Say", "/usr/bin/say", {"-v", "hello world"}, home.home + "/Projects"};
    EXPECT_EQ(commandDetailLine(command), "say -v 'hello world' \u00B7 ~/Projects");

    // This folder begins with the same characters as the home but lies beside it: for a home of
    // /home/ann it would be /home/annx/elsewhere. Matching on the bare prefix would wrongly print
    // ~x/elsewhere.
    const AgentCommand outside{"ID", "Tool", "tool", {}, home.home + "x/elsewhere"};
    EXPECT_EQ(commandDetailLine(outside), "tool \u00B7 " + home.home + "x/elsewhere");
}

TEST(AgentCommandRowText, MissingProgramIsFlaggedWithItsStoredText) {
    test::HomeFixture home;
    const std::string runnable = home.program("tools/runme");
    EXPECT_EQ(missingProgramHelp({"ID", "A", runnable, {}, "/"}), std::nullopt);
    EXPECT_EQ(missingProgramHelp({"ID", "B", "claude", {}, "/"}), "Can't find claude");
    // A file that exists but can't be run counts as missing, just like a name that isn't found.
    EXPECT_EQ(missingProgramHelp({"ID", "C", home.file("notes.txt"), {}, "/"}),
              "Can't find " + home.home + "/notes.txt");
}

TEST(AgentsSectionText, TimeLimitChoicesKeepAStoredOddValueInPlace) {
    auto labels = [](int64_t stored) {
        std::vector<std::string> out;
        for (const auto& choice : timeLimitChoices(stored)) out.push_back(choice.label);
        return out;
    };
    const std::vector<std::string> standard = {"1 minute", "5 minutes", "10 minutes", "30 minutes", "1 hour",
                                               "3 hours"};
    EXPECT_EQ(labels(600), standard);
    EXPECT_EQ(labels(60), standard);
    // A value outside the standard six is slotted in by size: 90 falls between 60 and 300 seconds.
    // It is not a whole number of minutes, so its label is in seconds.
    EXPECT_EQ(labels(90), (std::vector<std::string>{"1 minute", "90 seconds", "5 minutes", "10 minutes", "30 minutes",
                                                    "1 hour", "3 hours"}));
    EXPECT_EQ(labels(10), (std::vector<std::string>{"10 seconds", "1 minute", "5 minutes", "10 minutes",
                                                    "30 minutes", "1 hour", "3 hours"}));
    // 86400 / 3600 = 24, so a large value is named in hours and lands at the end.
    EXPECT_EQ(labels(86400).back(), "24 hours");
}

TEST(AgentsSectionText, BlankCommandHasAFreshUpperCaseIdAndTheGivenFolder) {
    const AgentCommand a = blankAgentCommand("/home/ann");
    const AgentCommand b = blankAgentCommand("/home/ann");
    // The text form of a UUID is 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_TRUE(Uuid::parse(a.id).has_value());
    EXPECT_EQ(a.id, Uuid::parse(a.id)->toString());  // upper case
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(a.name.empty() && a.program.empty() && a.arguments.empty());
    EXPECT_EQ(a.folder, "/home/ann");
}

TEST(AgentsSectionText, AddCommandMenuOffersEveryPresetInOrder) {
    const auto& items = addCommandPresetItems();
    // Asserted so that the loop below can index both lists with one counter.
    ASSERT_EQ(items.size(), AgentPreset::allCases.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].preset, AgentPreset(AgentPreset::allCases[i]));
    EXPECT_EQ(items[3].label, "Echo (to try it out)");
}

}  // namespace
}  // namespace vestrel
