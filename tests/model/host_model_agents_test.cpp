// Agents in the model: the recent runs, the run-record hook, the command list
// and its persistence.

#include <gtest/gtest.h>

#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Keys = HostModel::Keys;

// Checks the model's list of recent agent runs and its saved commands against the fakes in the
// harness. Tests that report through the agent host first call start() and run the main actor, as
// that installs the record hook; the command tests need neither. runAt gives each record a random
// id and a start time ordered by its minute, so two records for one minute are different runs that
// tie. An empty outcome stands for a run that is still open.
AgentRunRecord runAt(int minute, std::optional<AgentFinish::Reason> outcome = AgentFinish::Reason::exited) {
    AgentRunRecord record;
    record.id = Uuid::random();
    record.startedAt = std::chrono::system_clock::time_point(std::chrono::minutes(29'000'000 + minute));
    record.device = "iPad";
    record.command = "Claude";
    record.instruction = "run " + std::to_string(minute);
    record.outcome = outcome;
    return record;
}

TEST(HostModelAgents, LoadingShowsOpenRunsAsEndedByTheQuit) {
    ModelHarness harness;
    // The open run starts a minute after the finished one, so it comes first in the model's list.
    auto open = runAt(5, std::nullopt);
    auto done = runAt(4);
    harness.runLog->stored = {open, done};
    auto model = harness.makeModel();
    model->start();  // loads the recent runs and installs the record hook
    harness.runMain();

    ASSERT_EQ(model->agentRuns().size(), 2u);
    EXPECT_EQ(model->agentRuns()[0].outcome, AgentFinish::Reason::unknown);
    EXPECT_EQ(model->agentRuns()[0].message, "Vestrel Host quit before it ended.");
    // The end time stays empty: the model fills in an outcome and a message, but doesn't make up
    // when the run ended.
    EXPECT_FALSE(model->agentRuns()[0].finishedAt);
    EXPECT_EQ(model->agentRuns()[1], done);
    // The log itself is never rewritten.
    EXPECT_TRUE(harness.runLog->appended().empty());
    // The stored record still has no outcome, so the "unknown" above lives only in the model's
    // copy.
    EXPECT_FALSE(harness.runLog->stored[0].outcome);
    // Starting hands the agent settings to the agent host exactly once.
    ASSERT_EQ(harness.agentHost->applied().size(), 1u);
    EXPECT_EQ(harness.agentHost->applied()[0], model->agentSettings());
}

TEST(HostModelAgents, RecordsGoToTheLogAndKeepOneRowPerRun) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();  // loads the recent runs and installs the record hook
    harness.runMain();

    auto started = runAt(10, std::nullopt);
    harness.agentHost->report(started);
    harness.runMain();
    ASSERT_EQ(model->agentRuns().size(), 1u);
    // The copy keeps the id of the started record, which is what makes the second report an update
    // of the same row.
    auto finished = started;
    finished.outcome = AgentFinish::Reason::exited;
    harness.agentHost->report(finished);
    harness.runMain();
    ASSERT_EQ(model->agentRuns().size(), 1u);
    EXPECT_EQ(model->agentRuns()[0].outcome, AgentFinish::Reason::exited);
    // Unlike the list, the log keeps both records, in the order they were reported.
    EXPECT_EQ(harness.runLog->appended(), (std::vector<AgentRunRecord>{started, finished}));
}

TEST(HostModelAgents, RecentRunsAreTheNewestEightWithStableTies) {
    ModelHarness harness;
    auto model = harness.makeModel();
    std::vector<AgentRunRecord> runs;
    for (int minute = 1; minute <= 8; ++minute) {
        runs.push_back(runAt(minute));
        harness.reportRun(*model, runs.back());
    }
    // Newest first: runs[7] started at minute 8 and runs[0] at minute 1.
    EXPECT_EQ(model->agentRuns().front(), runs[7]);
    EXPECT_EQ(model->agentRuns().back(), runs[0]);

    auto ninth = runAt(9);
    harness.reportRun(*model, ninth);
    ASSERT_EQ(model->agentRuns().size(), 8u);
    EXPECT_EQ(model->agentRuns().front(), ninth);
    // The ninth run pushed out minute 1, so the list now ends with minute 2, which is runs[1].
    EXPECT_EQ(model->agentRuns().back(), runs[1]);

    // Same start time: the one recorded earlier stays ahead.
    auto twin = runAt(9);
    // The twin takes second place and pushes out minute 2. The list is now 9, 9, 8, 7, 6, 5, 4, 3.
    harness.reportRun(*model, twin);
    EXPECT_EQ(model->agentRuns()[0], ninth);
    EXPECT_EQ(model->agentRuns()[1], twin);

    // A run older than all eight is dropped at once.
    harness.reportRun(*model, runAt(0));
    // Minute 0 would sort ninth, so the list still ends with minute 3, which is runs[2].
    EXPECT_EQ(model->agentRuns().back(), runs[2]);
}

TEST(HostModelAgents, SavingACommandReplacesInPlaceOrAppends) {
    ModelHarness harness;
    auto model = harness.makeModel();
    AgentCommand a{"A", "Claude", "/usr/bin/claude", {}, "/home/owner"};
    AgentCommand b{"B", "Shell", "/bin/zsh", {"-c"}, "/home/owner"};
    model->saveAgentCommand(a);
    model->saveAgentCommand(b);
    // Only the name differs from the saved command, so the match can't rest on the name. The entry
    // must stay ahead of b.
    AgentCommand renamed = a;
    renamed.name = "Claude Code";
    model->saveAgentCommand(renamed);
    EXPECT_EQ(model->agentCommands(), (std::vector<AgentCommand>{renamed, b}));

    auto stored = harness.defaults->object(Keys::agentCommands);
    ASSERT_TRUE(stored);
    // Decoding the stored JSON again shows that the saved form gives back the same commands in the
    // same order.
    auto decoded = decodeAgentCommands(stored->dump());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), model->agentCommands());
    EXPECT_EQ(harness.agentHost->applied().back().commands, model->agentCommands());
}

TEST(HostModelAgents, RemovingAnUnknownCommandStillSavesAndTells) {
    ModelHarness harness;
    auto model = harness.makeModel();
    int told = 0;
    auto token = model->observe(HostModel::Property::agentCommands, [&told] { ++told; });
    // Forgets earlier writes, so the check below sees just those of the removal.
    harness.defaults->clearWrites();
    model->removeAgentCommand("nothing");
    EXPECT_EQ(told, 1);
    // The three agent settings are written together and in this order, even though the list of
    // commands didn't change.
    EXPECT_EQ(harness.defaults->writes(),
              (std::vector<std::string>{Keys::agentsEnabled, Keys::agentTimeLimit, Keys::agentCommands}));
    EXPECT_EQ(harness.agentHost->applied().size(), 1u);
}

TEST(HostModelAgents, StopFromTheMacGoesToTheAgentHost) {
    ModelHarness harness;
    auto model = harness.makeModel();
    Uuid run = Uuid::random();
    // The model's list holds no run with this id; the stop is passed on all the same.
    model->stopAgentRun(run);
    EXPECT_EQ(harness.agentHost->stoppedFromMac(), std::vector<Uuid>{run});
}

}  // namespace
}  // namespace vestrel::test
