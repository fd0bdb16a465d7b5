// Requests, refusals, launch, re-attachment and pruning, with real children.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "agent_host_fixture.hpp"
#include "support/fixture_folder.hpp"
#include "base/scheduler.hpp"
#include "support/base/manual_scheduler.hpp"

using namespace vestrel;
using namespace vestrel::testing;

namespace {

AgentFinish onlyFinish(AgentInbox& inbox, const Uuid& run, std::optional<Uuid> session = std::nullopt) {
    auto finish = inbox.waitFinish(run, session);
    EXPECT_TRUE(finish.has_value());
    return finish.value_or(AgentFinish{});
}

}  // namespace

TEST(AgentHostRequests, RefusesWithFullSentencesInOrder) {
    HostUnderTest t;
    auto v = viewer(t.inbox, device("Dev"));
    const std::string longId(60, 'z');
    // Disabled wins over an unknown command.
    auto disabled = t.run(v, longId);
    t.host->apply(enabled({shellCommand("sleep", "sleep 30")}));
    struct Case {
        std::string command, text, message;
    };
    std::vector<Case> cases = {
        {"nope", "go", "That command isn't on this Mac's list."},
        {"sleep", " \n\t\u00A0 ", "There's nothing to send."},
        {"sleep", std::string(65'537, ' ') + "x", "That's too long to send in one go."},
    };
    std::vector<Uuid> ids;
    for (const auto& c : cases) ids.push_back(t.run(v, c.command, c.text));
    auto running = t.run(v, "sleep", std::string(65'536, 'x'));  // exactly the limit passes

    auto first = onlyFinish(t.inbox, disabled);
    EXPECT_EQ(first.reason, AgentFinish::Reason::refused);
    EXPECT_EQ(first.message, "Agents are turned off on this Mac.");
    EXPECT_FALSE(first.status || first.duration || first.lastIndex);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto f = onlyFinish(t.inbox, ids[i]);
        EXPECT_EQ(f.reason, AgentFinish::Reason::refused);
        EXPECT_EQ(f.message, cases[i].message);
    }
    ASSERT_TRUE(t.inbox.waitStarted());
    EXPECT_EQ(t.inbox.all<AgentStarted>()[0].run, running);

    auto records = t.inbox.records(5);
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(records[0].command, "Not on the list (" + std::string(40, 'z') + ")");
    EXPECT_EQ(records[0].outcome, AgentFinish::Reason::refused);
    EXPECT_TRUE(records[0].finishedAt.has_value());
    EXPECT_FALSE(records[0].commandLine.has_value());
    EXPECT_EQ(records[0].device, "Dev");
    t.host->stopAllAndWait("done");
}

TEST(AgentHostRequests, AllowsFourUnfinishedRunsOnTheWholeMac) {
    HostUnderTest t;
    t.host->apply(enabled({shellCommand("sleep", "sleep 30")}));
    auto a = viewer(t.inbox, device("A")), b = viewer(t.inbox, device("B"));
    std::vector<Uuid> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(t.run(i % 2 ? a : b, "sleep"));
    auto fifth = t.run(a, "sleep");
    auto refused = onlyFinish(t.inbox, fifth);
    EXPECT_EQ(refused.message, "This Mac is already running 4 commands. Try again when one finishes.");

    t.host->stopFromMac(runs[0]);
    auto stopped = onlyFinish(t.inbox, runs[0]);
    EXPECT_EQ(stopped.message, "Stopped on the Mac.");
    auto accepted = t.run(b, "sleep");
    ASSERT_TRUE(t.inbox.waitStarted(accepted));
    t.host->stopAllAndWait("done");
    for (auto id : runs) t.inbox.waitFinish(id);
    t.inbox.waitFinish(accepted);
}

// What the program gets: the fixed arguments then the text as one argument,
// the command's folder, its own process group, only three descriptors, a
// clean signal state, and the environment with PATH and the four variables.
TEST(AgentHostRequests, LaunchContract) {
    ::setenv("NO_COLOR", "0", 1);
    ::setenv("VESTREL_INHERITED", "kept", 1);
    HostUnderTest t;
    auto folder = std::filesystem::temp_directory_path() / "vestrel agent folder";
    std::filesystem::create_directories(folder);
    auto program = folder / "report";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\n"
                  "echo \"pgid=$(ps -o pgid= -p $$ | tr -d ' ') pid=$$\"\n"
                  // The shell's own reads: while it waits for a child it blocks signals itself.
                  "while read -r k v; do case $k in Sig*) echo \"$k $v\";; esac; done < /proc/$$/status\n"
                  "echo \"cwd=$(pwd)\"\n"
                  "for a in \"$@\"; do echo \"arg=[$a]\"; done\n"
                  "echo \"PATH=$PATH\"; echo \"NO_COLOR=$NO_COLOR\"; echo \"TERM=$TERM\"\n"
                  "echo \"RUN=$QUINTAR_RUN_ID\"; echo \"DEVICE=$QUINTAR_DEVICE_NAME\"\n"
                  "echo \"INHERITED=$VESTREL_INHERITED\"\n"
                  "cat; echo stdin-done\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    t.host->apply(enabled({AgentCommand{"r", "Report", program.string(), {"--fixed", "two words"}, folder.string()}}));
    auto v = viewer(t.inbox, device("Ann's phone"));
    const std::string text = "-n  hello 'there' $HOME";
    auto id = t.run(v, "r", text);
    auto finish = onlyFinish(t.inbox, id);
    ::unsetenv("NO_COLOR");
    ::unsetenv("VESTREL_INHERITED");

    EXPECT_EQ(finish.reason, AgentFinish::Reason::exited);
    EXPECT_EQ(finish.status, 0);
    auto out = t.inbox.text(id);
    auto started = t.inbox.all<AgentStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command, "Report");
    EXPECT_EQ(started[0].elapsed, 0.0);
    EXPECT_EQ(started[0].timeLimit, 600);
    // (Descriptors are checked where the child process layer is tested: a
    // shell running a script file holds that file open itself.)
    EXPECT_NE(out.find("SigBlk: 0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigIgn: 0000000180000000"), std::string::npos) << out;  // glibc's own two
    EXPECT_NE(out.find("cwd=" + folder.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("arg=[--fixed]\narg=[two words]\narg=[" + text + "]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PATH=" + folder.string() + ":"), std::string::npos) << out;
    EXPECT_EQ(out.find("::"), std::string::npos) << out;
    EXPECT_NE(out.find("NO_COLOR=1\nTERM=dumb\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RUN=" + id.toString() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DEVICE=Ann's phone\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INHERITED=kept\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stdin-done"), std::string::npos) << out;
    auto pgidAt = out.find("pgid=");
    ASSERT_NE(pgidAt, std::string::npos);
    auto pgid = out.substr(pgidAt + 5, out.find(' ', pgidAt) - pgidAt - 5);
    EXPECT_NE(out.find("pid=" + pgid + "\n"), std::string::npos) << out;

    auto records = t.inbox.records(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].outcome.has_value());
    EXPECT_EQ(records[0].commandLine, "report --fixed 'two words'");
    EXPECT_EQ(records[0].instruction, text);
    EXPECT_EQ(records[1].outcome, AgentFinish::Reason::exited);
    EXPECT_EQ(records[1].status, 0);
}

TEST(AgentHostRequests, LaunchFailuresEndTheRunWithoutAStart) {
    HostUnderTest t;
    t.host->apply(enabled({AgentCommand{"m", "Missing", "/nonexistent/tool", {}, "/tmp"},
                           AgentCommand{"rel", "Relative", "sh", {"-c", "true"}, "/tmp"},
                           AgentCommand{"dir", "No folder", "/bin/sh", {"-c", "true"}, "/nonexistent/dir"}}));
    auto v = viewer(t.inbox, device("Dev"));
    struct Case {
        std::string command, message;
    };
    for (const auto& c : std::vector<Case>{
             {"m", "Couldn't start Missing: No such file or directory"},
             {"rel", "Couldn't start Relative: The program isn't given as an absolute path"},
             {"dir", "Couldn't start No folder: No such file or directory"}}) {
        auto id = t.run(v, c.command);
        auto f = onlyFinish(t.inbox, id);
        EXPECT_EQ(f.reason, AgentFinish::Reason::failed);
        EXPECT_EQ(f.message, c.message);
        EXPECT_FALSE(f.status.has_value());
        EXPECT_FALSE(f.lastIndex.has_value());
    }
    EXPECT_TRUE(t.inbox.all<AgentStarted>().empty());
    auto records = t.inbox.records(6);
    ASSERT_EQ(records.size(), 6u);  // each run: at launch, then failed
    EXPECT_FALSE(records[0].outcome.has_value());
    EXPECT_EQ(records[1].outcome, AgentFinish::Reason::failed);
    EXPECT_EQ(t.inhibitor->takes(), 0);
}

TEST(AgentHostRequests, ReattachReplaysOnlyToTheSameDeviceAndKey) {
    HostUnderTest t;
    // The second line waits for the test to have seen the first, so the two
    // arrive as separate chunks however late the output is read.
    test::FixtureFolder folder;
    const auto go = folder.path() / "go";
    t.host->apply(enabled({shellCommand(
        "c", "echo one; while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; sleep 0.2; echo two; sleep 30")}));
    auto phone = device("Phone");
    auto first = viewer(t.inbox, phone, "key-a");
    auto id = t.run(first, "c");
    ASSERT_TRUE(t.inbox.waitText(id, "one"));
    folder.write("go", "");
    ASSERT_TRUE(t.inbox.waitText(id, "two"));
    auto chunks = t.inbox.all<AgentOutput>();
    ASSERT_GE(chunks.size(), 2u);

    auto sameDeviceOtherKey = viewer(t.inbox, phone, "key-b");
    auto otherDevice = viewer(t.inbox, device("Tablet"), "key-a");
    auto again = viewer(t.inbox, phone, "key-a");
    t.host->attach(AgentAttach{id, std::nullopt}, sameDeviceOtherKey);
    t.host->attach(AgentAttach{id, std::nullopt}, otherDevice);
    t.host->attach(AgentAttach{id, 0}, again);
    // A repeated request replays from the start and starts nothing.
    auto repeat = viewer(t.inbox, phone, "key-a");
    t.host->run(AgentRunRequest{id, "other", "different"}, repeat);
    t.settle();

    for (const auto& stranger : {sameDeviceOtherKey, otherDevice}) {
        auto msgs = t.inbox.all<AgentFinish>(stranger.session);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].reason, AgentFinish::Reason::unknown);
        EXPECT_EQ(msgs[0].message, "This Mac no longer has that run.");
        EXPECT_TRUE(t.inbox.all<AgentOutput>(stranger.session).empty());
    }
    auto replay = t.inbox.all<AgentOutput>(again.session);
    ASSERT_FALSE(replay.empty());
    EXPECT_GT(replay.front().index, 0);
    auto started = t.inbox.all<AgentStarted>(again.session);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_GT(started[0].elapsed, 0.1);
    EXPECT_EQ(t.inbox.text(id, repeat.session), "one\ntwo\n");
    EXPECT_EQ(t.inbox.all<AgentStarted>().size(), 3u);  // first, again, repeat

    // Watchers get the end; a finished run replays its stored finish.
    t.host->stop(id, first);
    auto end = onlyFinish(t.inbox, id, first.session);
    EXPECT_EQ(end.message, "Stopped from Phone.");
    EXPECT_TRUE(t.inbox.waitFinish(id, again.session).has_value());
    auto late = viewer(t.inbox, phone, "key-a");
    t.host->attach(AgentAttach{id, std::nullopt}, late);
    t.settle();
    auto lateFinish = t.inbox.all<AgentFinish>(late.session);
    ASSERT_EQ(lateFinish.size(), 1u);
    EXPECT_EQ(lateFinish[0], end);
    EXPECT_EQ(t.inbox.text(id, late.session), "one\ntwo\n");
}

TEST(AgentHostRequests, ForgottenViewerNoLongerHearsButTheRunGoesOn) {
    HostUnderTest t;
    t.host->apply(enabled({shellCommand("c", "echo one; sleep 0.3; echo two")}));
    auto phone = device("Phone");
    auto v = viewer(t.inbox, phone);
    auto id = t.run(v, "c");
    ASSERT_TRUE(t.inbox.waitText(id, "one"));
    t.host->forget(v.session);
    t.settle();
    auto back = viewer(t.inbox, phone);
    // The run's end record says it is over; a re-attach then gets all of it.
    auto records = t.inbox.records(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, id);
    EXPECT_EQ(records[1].outcome, AgentFinish::Reason::exited);
    EXPECT_TRUE(t.inbox.all<AgentFinish>().empty()) << "nobody was listening";
    t.host->attach(AgentAttach{id, std::nullopt}, back);
    auto end = onlyFinish(t.inbox, id);
    EXPECT_EQ(end.reason, AgentFinish::Reason::exited);
    EXPECT_EQ(t.inbox.text(id, v.session), "one\n");
    EXPECT_EQ(t.inbox.text(id, back.session), "one\ntwo\n");
}

TEST(AgentHostRequests, SettingsGoToListenersAndSwitchingOffStopsRuns) {
    HostUnderTest t;
    auto v = viewer(t.inbox, device("Dev"));
    t.host->listen(v);
    t.settle();
    auto lists = t.inbox.all<AgentCommandList>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_FALSE(lists[0].enabled);
    EXPECT_EQ(lists[0].timeLimit, 600);

    auto on = enabled({AgentCommand{"e", "Echo", "/bin/echo", {"-n", "a b"}, std::string(getenv("HOME")) + "/src"},
                       shellCommand("s", "sleep 30")},
                      300);
    t.host->apply(on);
    t.host->apply(on);  // unchanged: nothing sent
    t.settle();
    lists = t.inbox.all<AgentCommandList>();
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[1].commands.size(), 2u);
    EXPECT_EQ(lists[1].commands[0].detail, "echo -n 'a b' \u00B7 ~/src");
    EXPECT_EQ(lists[1].commands[0].program, "echo");
    EXPECT_EQ(lists[1].commands[0].kind, AgentKind::tool);
    EXPECT_EQ(lists[1].commands[1].kind, AgentKind::shell);
    EXPECT_EQ(lists[1].timeLimit, 300);

    auto id = t.run(v, "s");
    ASSERT_TRUE(t.inbox.waitStarted());
    auto off = on;
    off.enabled = false;
    t.host->apply(off);
    auto end = onlyFinish(t.inbox, id);
    EXPECT_EQ(end.reason, AgentFinish::Reason::stopped);
    EXPECT_EQ(end.message, "Agents were turned off on this Mac.");
    EXPECT_EQ(end.status, 143);
    lists = t.inbox.all<AgentCommandList>();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_FALSE(lists[2].enabled);
    EXPECT_TRUE(lists[2].commands.empty());
}

// Pruning keeps at most 50 finished runs and none older than an hour; runs
// that failed to launch finish at once, which makes them cheap to pile up.
TEST(AgentHostRequests, PrunesOldAndExcessFinishedRuns) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto options = HostUnderTest::defaultOptions();
    options.scheduler = scheduler;
    HostUnderTest t(options);
    t.host->apply(enabled({AgentCommand{"m", "Missing", "/nonexistent", {}, "/tmp"}}));
    auto phone = device("Phone");
    auto v = viewer(t.inbox, phone);
    std::vector<Uuid> ids;
    for (int i = 0; i < 51; ++i) {
        ids.push_back(t.run(v, "m"));
        t.settle();
        scheduler->advance(1s);
    }
    auto attachSees = [&](const Uuid& id) {
        auto probe = viewer(t.inbox, phone);
        t.host->attach(AgentAttach{id, std::nullopt}, probe);
        t.settle();
        auto f = t.inbox.all<AgentFinish>(probe.session);
        return !f.empty() && f[0].reason != AgentFinish::Reason::unknown;
    };
    EXPECT_TRUE(attachSees(ids[0]));  // nothing is pruned between requests
    t.run(v, "m");                    // prunes the oldest of 51 (the new one is finished after)
    t.settle();
    EXPECT_FALSE(attachSees(ids[0]));
    EXPECT_TRUE(attachSees(ids[1]));

    scheduler->advance(3601s);
    t.run(v, "m");
    t.settle();
    EXPECT_FALSE(attachSees(ids[50]));
}
