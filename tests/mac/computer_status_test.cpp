// The computer's status component: readings coalesce (one in flight, ticks
// that find one skipped, other requests read once more after it), open at
// login answers, peeks wait for the first status snapshot, one readiness
// probe at a time whose late answer still counts, and stop ends the reports.
// The reads are a double; the queues are stepped by the test.

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "app/log_capture.hpp"
#include "mac/computer_status.hpp"
#include "support/base/manual_scheduler.hpp"

namespace vestrel::test {
namespace {

class ScriptedReads final : public ComputerReads {
public:
    bool recordScreen = true;
    LoginItemStatus loginItem = LoginItemStatus::notRegistered;
    Readiness readiness{std::nullopt, true, true, true};
    int readings = 0;  // one per reading (its first question)
    int statuses = 0;
    int prepared = 0;
    std::vector<bool> openAtLoginCalls;
    std::function<void()> duringReading;  // runs inside the next reading, once

    bool canRecordScreen() override {
        ++readings;
        const bool answer = recordScreen;
        if (auto hook = std::exchange(duringReading, nullptr)) hook();
        return answer;
    }
    void prepare() override { ++prepared; }
    bool canControl() override { return true; }
    LoginItemStatus loginItemStatus() override { return loginItem; }
    void setOpenAtLogin(bool on) override {
        openAtLoginCalls.push_back(on);
        loginItem = on ? LoginItemStatus::requiresApproval : LoginItemStatus::notRegistered;
    }
    std::optional<std::string> computerName() override { return "Studio"; }
    bool isOnConsole() override { return true; }
    bool isOnACPower() override { return true; }
    MacStatus currentStatus() override {
        MacStatus status;
        status.frontApp = "Snapshot " + std::to_string(++statuses);
        return status;
    }
    Readiness probeReadiness() override { return readiness; }
    void refreshDisplayNames() override {}
};

class ComputerStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ComputerStatus::Queues queues;
        queues.reads = [this](Job job) { readJobs.push_back(std::move(job)); };
        queues.probe = [this](Job job) { probeJobs.push_back(std::move(job)); };
        status = ComputerStatus::make(reads, scheduler, queues);
        status->setReports([this](const ComputerSnapshot& snapshot) { snapshots.push_back(snapshot); },
                           [this](const Readiness& facts) { answers.push_back(facts); });
    }
    // Runs the queued jobs of one queue, and those they queue, in order.
    static int run(std::deque<Job>& jobs) {
        int ran = 0;
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
            ++ran;
        }
        return ran;
    }

    std::shared_ptr<ScriptedReads> reads = std::make_shared<ScriptedReads>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::deque<Job> readJobs;
    std::deque<Job> probeJobs;
    std::shared_ptr<ComputerStatus> status;
    std::vector<ComputerSnapshot> snapshots;
    std::vector<Readiness> answers;
};

TEST_F(ComputerStatusTest, TicksThatFindAReadingInFlightAreSkipped) {
    status->tick(false);
    status->tick(true);
    status->tick(true);
    EXPECT_EQ(readJobs.size(), 1u);
    EXPECT_EQ(run(readJobs), 1);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(snapshots[0].isHeartbeat);
    EXPECT_FALSE(snapshots[0].status) << "the ticks that asked for a status were skipped";
    EXPECT_EQ(reads->readings, 1);
    EXPECT_EQ(reads->prepared, 1);

    status->tick(true);  // nothing in flight: read again
    run(readJobs);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1].status->frontApp, "Snapshot 1");
    EXPECT_EQ(reads->prepared, 1) << "prepared once";
}

TEST_F(ComputerStatusTest, ARequestDuringAReadingGetsOneMoreReadingAfterIt) {
    status->tick(false);
    reads->duringReading = [this] {
        reads->recordScreen = false;  // the owner withdrew consent while the reading ran
        status->refresh();
        status->refresh();
        status->tick(true);  // skipped: a reading is in flight
    };
    EXPECT_EQ(run(readJobs), 2);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots[0].canRecordScreen);
    EXPECT_FALSE(snapshots[1].canRecordScreen);
    EXPECT_FALSE(snapshots[1].isHeartbeat);
    EXPECT_FALSE(snapshots[1].status);
    EXPECT_FALSE(status->latest().canRecordScreen);
}

TEST_F(ComputerStatusTest, OpenAtLoginIsSetOnTheQueueAndTheReadingAfterItAnswers) {
    status->setOpenAtLogin(true);
    EXPECT_TRUE(reads->openAtLoginCalls.empty()) << "nothing is set on the caller's thread";
    run(readJobs);
    EXPECT_EQ(reads->openAtLoginCalls, std::vector<bool>{true});
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(snapshots[0].answersOpenAtLogin);
    EXPECT_EQ(snapshots[0].loginItem, LoginItemStatus::requiresApproval);

    status->refresh();
    run(readJobs);
    EXPECT_FALSE(snapshots[1].answersOpenAtLogin);
}

TEST_F(ComputerStatusTest, APeekBeforeTheFirstStatusWaitsForItThenTakesTheLatest) {
    std::vector<std::string> seen;
    auto peek = [&] { status->whenStatus([&](const MacStatus& s) { seen.push_back(*s.frontApp); }); };
    peek();
    peek();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(readJobs.size(), 1u) << "the waiting peeks ask for one snapshot";
    run(readJobs);
    EXPECT_EQ(seen, (std::vector<std::string>{"Snapshot 1", "Snapshot 1"}));
    EXPECT_FALSE(snapshots.back().isHeartbeat) << "not a tick: viewers aren't sent it";

    peek();  // at once, from the latest
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(readJobs.empty());

    status->tick(true);
    run(readJobs);
    peek();
    EXPECT_EQ(seen.back(), "Snapshot 2");
    EXPECT_EQ(reads->statuses, 2);
}

TEST_F(ComputerStatusTest, OneProbeAtATimeAndALateAnswerStillCounts) {
    LogCapture log;
    const std::string overdue =
        "warning: The readiness check is taking longer than 10 s; its facts stay unknown until it answers";
    status->checkReadiness();
    status->checkReadiness();
    EXPECT_EQ(probeJobs.size(), 1u);

    status->tick(false);  // a hung probe holds up no reading
    run(readJobs);
    EXPECT_EQ(snapshots.size(), 1u);

    scheduler->advance(ComputerStatus::kReadinessTimeLimit);
    EXPECT_EQ(log.count(overdue), 1);
    EXPECT_TRUE(answers.empty()) << "no made-up answer after the limit";
    status->checkReadiness();
    EXPECT_EQ(probeJobs.size(), 1u) << "still the one probe";

    run(probeJobs);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], reads->readiness);

    status->checkReadiness();  // done: the next one runs, and its limit is its own
    EXPECT_EQ(probeJobs.size(), 1u);
    run(probeJobs);
    scheduler->advance(ComputerStatus::kReadinessTimeLimit);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(log.count(overdue), 1);
}

// Without the application's scheduler the readiness limit would run on a
// clock of its own, and a test that forgot it would wait real seconds.
TEST_F(ComputerStatusTest, ItIsNotMadeWithoutTheApplicationsScheduler) {
    EXPECT_THROW(ComputerStatus::make(reads, nullptr), std::invalid_argument);
}

TEST_F(ComputerStatusTest, AfterStopNothingIsReportedAndNothingWaits) {
    std::vector<std::string> seen;
    status->whenStatus([&](const MacStatus& s) { seen.push_back(*s.frontApp); });
    status->checkReadiness();
    status->stop();
    run(readJobs);
    run(probeJobs);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(seen.empty());

    status->refresh();
    status->whenStatus([&](const MacStatus& s) { seen.push_back(*s.frontApp); });
    EXPECT_TRUE(readJobs.empty());
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace vestrel::test
