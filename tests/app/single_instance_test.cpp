/*
 * Checks how a starting host picks out older copies of itself, asks them to quit and waits for
 * them to end before it starts. The rule, the asking and the wait run against a fake process
 * table, with delays the test runs by hand, so no real time passes and no real process is
 * signalled. The last two tests use the real table on this process and on a forked child, where a
 * start time as well as a pid tells one process from another.
 */
#include "app/single_instance.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/fake_process_table.hpp"
#include "app/log_capture.hpp"
#include "support/wait_for.hpp"

namespace vestrel {
namespace {

using test::FakeProcessTable;

constexpr uid_t me = 1000;
const std::string program = "/opt/vestrel/vestrel-host";

// The defaults describe a running copy of the same program under the same user, so a case spells
// out only what sets its entry apart.
ProcessEntry process(pid_t pid, std::optional<uint64_t> start, uid_t uid = me, std::string exe = program,
                     bool terminated = false) {
    return ProcessEntry{pid, uid, std::move(exe), start, terminated};
}

std::vector<pid_t> pids(const std::vector<ProcessEntry>& entries) {
    std::vector<pid_t> result;
    for (const auto& entry : entries) result.push_back(entry.pid);
    return result;
}

TEST(SingleInstance, OlderCopiesAreSameUserSameProgramStartedEarlierOrWithLowerPid) {
    struct Case {
        const char* name;
        ProcessEntry self;
        std::vector<ProcessEntry> processes;
        std::vector<pid_t> older;
    };
    // Start times decide when both are known: against pid 500 started at 900, pid 800 started at
    // 100 is older and pid 400 started at 950 isn't. If either is missing, pids decide, so 400
    // counts and 600 doesn't, even with a start of 100.
    const std::vector<Case> cases = {
        {"alone", process(500, 900), {process(500, 900)}, {}},
        {"started earlier, higher pid", process(500, 900), {process(800, 100), process(500, 900)}, {800}},
        {"started later, lower pid", process(500, 900), {process(400, 950)}, {}},
        {"equal start times: the lower pid is older", process(500, 900), {process(400, 900), process(600, 900)}, {400}},
        {"no start time: judged by pid alone", process(500, 900), {process(400, std::nullopt), process(600, std::nullopt)}, {400}},
        {"own start time unknown", process(500, std::nullopt), {process(400, 950), process(600, 100)}, {400}},
        {"another user's copy", process(500, 900), {process(400, 100, 1001)}, {}},
        {"another program", process(500, 900), {process(400, 100, me, "/usr/bin/other")}, {}},
        {"already ending", process(500, 900), {process(400, 100, me, program, true)}, {}},
        {"several, in table order", process(500, 900), {process(300, 50), process(900, 60), process(700, 990)}, {300, 900}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pids(olderCopies(c.self, c.processes)), c.older) << c.name;
    }
    // Without a program file of its own the rule can't tell copies from others.
    EXPECT_TRUE(olderCopies(process(500, 900, me, ""), {process(400, 100, me, "")}).empty());
}

TEST(SingleInstance, AsksEveryOlderCopyAndKeepsThoseThatRefused) {
    FakeProcessTable table;
    table.selfEntry = process(500, 900);
    // The table also holds the asking process itself and a younger copy, 900; neither may be
    // asked.
    table.processes = {process(300, 10), process(500, 900), process(310, 20), process(900, 950)};
    table.refusing = {310};
    test::LogCapture log;

    auto copies = terminateOlderCopies(table);

    EXPECT_EQ(pids(copies), (std::vector<pid_t>{300, 310}));
    EXPECT_EQ(table.asked, (std::vector<pid_t>{300, 310}));
    EXPECT_EQ(log.count("info: Asked another copy, vestrel-host (pid 300), to quit"), 1);
    EXPECT_EQ(log.count("error: Couldn't ask another copy, vestrel-host (pid 310), to quit"), 1);
}

// Delayed jobs kept by the test: the wait's 0.1 s sleeps.
struct ManualDelays {
    std::deque<std::pair<Duration, std::function<void()>>> pending;
    // The returned function keeps a pointer to this object, so the object has to outlive the wait
    // that uses it.
    OlderCopiesWait::After after() {
        return [this](Duration delay, std::function<void()> job) { pending.emplace_back(delay, std::move(job)); };
    }
    // Runs due jobs one at a time; returns how many sleeps passed.
    int runAll() {
        int sleeps = 0;
        while (!pending.empty()) {
            // The job leaves the queue before it runs, because it may queue the next sleep; the
            // loop ends once a job queues nothing more.
            auto [delay, job] = std::move(pending.front());
            pending.pop_front();
            EXPECT_EQ(delay, OlderCopiesWait::pollInterval);
            ++sleeps;
            job();
        }
        return sleeps;
    }
};

TEST(SingleInstance, WaitStartsOnceTheCopiesHaveEnded) {
    FakeProcessTable table;
    // The slowest copy sets the length of the wait: 300 is still running at three checks, each
    // followed by a sleep, while 310 holds nothing up.
    table.endsAfterPolls = {{300, 3}, {310, 0}};
    ManualDelays delays;
    int started = 0;
    test::LogCapture log;

    OlderCopiesWait::start(table, {process(300, 10), process(310, 20)}, delays.after(), [&] { ++started; });
    EXPECT_EQ(started, 0) << "the model never starts before the copies ended";

    EXPECT_EQ(delays.runAll(), 3);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(log.count("still running"), 0);
}

TEST(SingleInstance, WaitForACopyThatNeverQuitsGivesUpAfterFiftySleeps) {
    FakeProcessTable table;  // the copy never ends
    ManualDelays delays;
    int started = 0;
    test::LogCapture log;

    OlderCopiesWait::start(table, {process(300, 10)}, delays.after(), [&] { ++started; });

    EXPECT_EQ(delays.runAll(), 50);
    // One check comes before each sleep, so 50 sleeps of 0.1 s make 50 checks in about 5 s, and
    // then the start goes ahead regardless.
    EXPECT_EQ(table.polls[300], 50) << "no check after the last sleep";
    EXPECT_EQ(started, 1);
    EXPECT_EQ(log.count("error: Another copy of Vestrel Host is still running; starting anyway"), 1);
}

TEST(SingleInstance, ProcTableReadsThisProcessAndAskingItselfIsRefused) {
    ProcProcessTable table;
    const ProcessEntry self = table.self();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_EQ(self.uid, ::getuid());
    EXPECT_FALSE(self.executable.empty());
    // Has to stop the test on failure, since the start time is dereferenced below.
    ASSERT_TRUE(self.startTicks.has_value());
    EXPECT_FALSE(table.isTerminated(self));
    EXPECT_FALSE(table.terminate(self)) << "a process never asks itself to quit";

    bool listed = false;
    for (const auto& entry : table.list()) listed = listed || entry == self;
    EXPECT_TRUE(listed);

    // The same pid with another start time is another process: the one listed has ended.
    ProcessEntry reused = self;
    reused.startTicks = *self.startTicks + 1;
    EXPECT_TRUE(table.isTerminated(reused));
    // The pid is this test's own, so a signal sent on the pid alone would end the test run.
    EXPECT_FALSE(table.terminate(reused));
}

TEST(SingleInstance, ProcTableAsksAnotherProcessToQuitWithSigterm) {
    const pid_t child = ::fork();
    // If exec fails, the child leaves through _exit and never carries on into the parent's tests.
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A failed fork gives -1, which waitpid would take to mean any child.
    ASSERT_GT(child, 0);
    ProcProcessTable table;
    std::optional<ProcessEntry> entry;
    // Until exec has happened the child still runs this test's program.
    ASSERT_TRUE(test::waitFor([&] {
        entry = table.read(child);
        return entry && entry->executable.find("sleep") != std::string::npos;
    }));
    EXPECT_EQ(entry->uid, ::getuid());
    EXPECT_FALSE(table.isTerminated(*entry));

    EXPECT_TRUE(table.terminate(*entry));
    int status = 0;
    // Blocks until the child ends and reaps it. Had no signal been sent, sleep would finish by
    // itself after 30 s and the WIFSIGNALED check would fail.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(table.isTerminated(*entry));
}

}  // namespace
}  // namespace vestrel
