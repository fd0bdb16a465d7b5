// Every way a run ends, with real children: its finish message, its record,
// the process group, and the host's keep-awake assertion.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "agent_host_fixture.hpp"
#include "base/scheduler.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/wait_for.hpp"

using namespace vestrel;
using namespace vestrel::testing;

namespace {

pid_t pidAfter(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + label.size()));
}

}  // namespace

TEST(AgentHostStop, EndsWithTheRightReasonStatusAndMessage) {
    struct Case {
        std::string name, script;
        bool stopFromDevice;
        AgentFinish::Reason reason;
        std::optional<int32_t> status;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"trap TERM, exit 0", "trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done", true,
         AgentFinish::Reason::stopped, 0, "Stopped from Dev."},
        {"ignores TERM: killed after the escalation", "trap '' TERM; echo ready; while :; do sleep 0.05; done", true,
         AgentFinish::Reason::stopped, 137, "Stopped from Dev."},
        {"default TERM", "echo ready; sleep 30", true, AgentFinish::Reason::stopped, 143, "Stopped from Dev."},
        {"signalled from outside", "echo ready; kill -TERM $$", false, AgentFinish::Reason::exited, 143,
         "Ended by signal 15."},
        {"exit 3", "echo ready; exit 3", false, AgentFinish::Reason::exited, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        // The kill comes soon only for the run that ignores SIGTERM, which
        // nothing else can end; the others must end by the stop alone.
        auto options = HostUnderTest::defaultOptions();
        if (c.status == 137) options.stopEscalation = 300ms;
        HostUnderTest t(options);
        t.host->apply(enabled({shellCommand("c", c.script)}));
        auto v = viewer(t.inbox, device("Dev"));
        auto id = t.run(v, "c");
        ASSERT_TRUE(t.inbox.waitText(id, "ready")) << c.name;
        if (c.stopFromDevice) t.host->stop(id, v);
        auto finish = t.inbox.waitFinish(id);
        ASSERT_TRUE(finish) << c.name;
        EXPECT_EQ(finish->reason, c.reason) << c.name;
        EXPECT_EQ(finish->status, c.status) << c.name;
        EXPECT_EQ(finish->message, c.message) << c.name;
        int64_t chunks = 0;
        for (const auto& chunk : t.inbox.all<AgentOutput>()) chunks += chunk.run == id;
        EXPECT_EQ(finish->lastIndex, chunks - 1) << c.name;
        EXPECT_GE(finish->lastIndex.value_or(-1), 0) << c.name;
        EXPECT_GT(finish->duration.value_or(0), 0) << c.name;
        auto records = t.inbox.records(2);
        EXPECT_EQ(records.back().outcome, c.reason) << c.name;
        EXPECT_EQ(records.back().status, c.status) << c.name;
        EXPECT_EQ(records.back().message, c.message) << c.name;
    }
}

// The first stop wins; strangers can't stop a run; the time limit stops an
// unfinished run, and a child that ignores SIGTERM is killed 5 s later.
TEST(AgentHostStop, FirstStopWinsAndOnlyTheOwnerMayStop) {
    auto scheduler = std::make_shared<ManualScheduler>();
    AgentHost::Options options;
    options.scheduler = scheduler;
    HostUnderTest t(options);
    t.host->apply(enabled({shellCommand("c", "trap 'echo term' TERM; echo ready; while :; do sleep 0.05; done")}, 60));
    auto phone = device("Phone");
    auto v = viewer(t.inbox, phone, "key-a");
    auto id = t.run(v, "c");
    ASSERT_TRUE(t.inbox.waitStarted(id));
    t.settle();
    bool ready = false;
    for (int i = 0; i < 30 && !ready; ++i) {
        scheduler->advance(100ms);
        ready = t.inbox.waitText(id, "ready", 20ms);
    }
    ASSERT_TRUE(ready);

    auto messagesBefore = t.inbox.messageCount();
    t.host->stop(id, viewer(t.inbox, phone, "key-b"));          // same device, other key
    t.host->stop(id, viewer(t.inbox, device("Other"), "key-a"));  // other device, same key text
    t.host->stop(Uuid::random(), v);                              // no such run
    t.settle();
    scheduler->advance(10s);  // no stop: no escalation either
    EXPECT_EQ(t.inbox.messageCount(), messagesBefore);

    t.host->stop(id, v);
    t.settle();
    // Output is flushed on the injected clock: move it on a little at a time
    // until the child's trap has spoken.
    bool heard = false;
    for (int i = 0; i < 30 && !heard; ++i) {
        scheduler->advance(100ms);
        heard = t.inbox.waitText(id, "term", 20ms);
    }
    ASSERT_TRUE(heard);
    EXPECT_FALSE(t.inbox.waitFinish(id, std::nullopt, 100ms).has_value());
    scheduler->advance(60s);  // the time limit finds the run stopping; the escalation kills it
    auto finish = t.inbox.waitFinish(id);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->reason, AgentFinish::Reason::stopped);
    EXPECT_EQ(finish->message, "Stopped from Phone.");
    EXPECT_EQ(finish->status, 137);
    EXPECT_GE(*finish->duration, 15.0);  // measured on the injected clock
}

TEST(AgentHostStop, TimeLimitStopsTheRun) {
    auto scheduler = std::make_shared<ManualScheduler>();
    AgentHost::Options options;
    options.scheduler = scheduler;
    HostUnderTest t(options);
    t.host->apply(enabled({shellCommand("c", "sleep 30")}, 600));
    auto v = viewer(t.inbox, device("Dev"));
    auto id = t.run(v, "c");
    ASSERT_TRUE(t.inbox.waitStarted(id));
    t.settle();  // the time limit is armed just after the start is sent
    scheduler->advance(599s);
    EXPECT_FALSE(t.inbox.waitFinish(id, std::nullopt, 100ms));
    scheduler->advance(1s);
    auto finish = t.inbox.waitFinish(id);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->reason, AgentFinish::Reason::timedOut);
    EXPECT_EQ(finish->message, "Stopped after 10 minutes, this Mac's time limit.");
    EXPECT_EQ(finish->status, 143);
    EXPECT_FALSE(finish->lastIndex.has_value());
}

// A child that exits while a descendant holds its output open ends after the
// grace with its own status; with a stop asked first, the descendant is killed.
TEST(AgentHostStop, ExitGraceAndTheFinalGroupKill) {
    HostUnderTest t;  // grace 300 ms
    t.host->apply(enabled({shellCommand("bg", "sleep 30 & echo child=$!; exit 4"),
                           // Both traps are set before the test sees "held" and "child=", so
                           // the stop can't come before them.
                           shellCommand("stubborn", "trap 'exit 0' TERM; (trap '' TERM; echo held; sleep 30) & "
                                                    "echo child=$!; while :; do sleep 0.05; done")}));
    auto v = viewer(t.inbox, device("Dev"));
    auto plain = t.run(v, "bg");
    auto finish = t.inbox.waitFinish(plain);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->reason, AgentFinish::Reason::exited);
    EXPECT_EQ(finish->status, 4);
    pid_t left = pidAfter(t.inbox.text(plain), "child=");
    ASSERT_GT(left, 0);
    EXPECT_TRUE(processExists(left));  // a run that exited on its own leaves its descendants
    ::kill(left, SIGKILL);

    auto stopped = t.run(v, "stubborn");
    ASSERT_TRUE(t.inbox.waitText(stopped, "child="));
    ASSERT_TRUE(t.inbox.waitText(stopped, "held"));
    pid_t grandchild = pidAfter(t.inbox.text(stopped), "child=");
    t.host->stop(stopped, v);
    finish = t.inbox.waitFinish(stopped);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->status, 0);
    EXPECT_TRUE(test::waitFor(
        [&] {
            std::ifstream status("/proc/" + std::to_string(grandchild) + "/status");
            std::string line, state;
            while (std::getline(status, line))
                if (line.rfind("State:", 0) == 0) state = line;
            return state.empty() || state.find('Z') != std::string::npos;
        },
        2s));
}

TEST(AgentHostStop, KeepsTheMacAwakeWhileAnyRunIsUnfinished) {
    HostUnderTest t;
    t.host->apply(enabled({shellCommand("c", "echo ready; sleep 30")}));
    auto v = viewer(t.inbox, device("Dev"));
    t.inhibitor->setFailing(true);
    auto a = t.run(v, "c");
    ASSERT_TRUE(t.inbox.waitStarted(a));
    t.settle();
    EXPECT_EQ(t.inhibitor->held(), 0);  // the take failed; the next update tries again
    t.inhibitor->setFailing(false);
    auto b = t.run(v, "c");
    ASSERT_TRUE(t.inbox.waitStarted(b));
    t.settle();
    EXPECT_EQ(t.inhibitor->held(), 1);
    EXPECT_EQ(t.inhibitor->reasons().back(), "PreventUserIdleSystemSleep: A Vestrel agent command is running");

    t.host->stopFromMac(a);
    ASSERT_TRUE(t.inbox.waitFinish(a));
    t.settle();
    EXPECT_EQ(t.inhibitor->held(), 1);
    t.host->stopFromMac(b);
    ASSERT_TRUE(t.inbox.waitFinish(b));
    t.settle();
    EXPECT_EQ(t.inhibitor->held(), 0);
    EXPECT_EQ(t.inhibitor->takes(), 1);
}

// Both forms: the one quit waits on, and the one that reports through `done`.
TEST(AgentHostStop, StopAllIsDoneOnceEveryRunWasTold) {
    for (bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "stopAllAndWait" : "stopAll with done");
        HostUnderTest t;
        auto marker = std::filesystem::temp_directory_path() / ("vestrel-stopall-" + Uuid::random().toString());
        t.host->apply(
            enabled({shellCommand("c", "trap 'touch \"$1\"; exit 0' TERM; echo ready; while :; do sleep 0.05; done")}));
        auto v = viewer(t.inbox, device("Dev"));
        auto a = t.run(v, "c", marker.string() + "-a");
        auto b = t.run(v, "c", marker.string() + "-b");
        ASSERT_TRUE(t.inbox.waitText(a, "ready"));
        ASSERT_TRUE(t.inbox.waitText(b, "ready"));
        if (waits) {
            t.host->stopAllAndWait("Vestrel Host quit.");
        } else {
            std::promise<bool> told;
            t.host->stopAll("Vestrel Host quit.", [&] { told.set_value(t.host->queue().isCurrent()); });
            auto onQueue = told.get_future();
            ASSERT_EQ(onQueue.wait_for(15s), std::future_status::ready);
            EXPECT_TRUE(onQueue.get());
        }
        for (auto [id, suffix] : {std::pair{a, "-a"}, std::pair{b, "-b"}}) {
            auto finish = t.inbox.waitFinish(id);
            ASSERT_TRUE(finish);
            EXPECT_EQ(finish->message, "Vestrel Host quit.");
            EXPECT_EQ(finish->reason, AgentFinish::Reason::stopped);
            EXPECT_TRUE(std::filesystem::exists(marker.string() + suffix));
            std::filesystem::remove(marker.string() + suffix);
        }
    }
}
