#include "app/quit_path.hpp"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agents/agent_host_fixture.hpp"

namespace vestrel {
namespace {

using namespace vestrel::testing;

// Processes of the group that haven't ended (zombies waiting for their
// parent to reap them have ended).
int liveMembers(pid_t group) {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* item = proc ? ::readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + item->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        long parent = 0, memberGroup = 0;
        fields >> state >> parent >> memberGroup;
        if (memberGroup == group && state != "Z" && state != "X") ++count;
    }
    if (proc) ::closedir(proc);
    return count;
}

pid_t shellPid(const AgentInbox& inbox, const Uuid& run) {
    const std::string text = inbox.text(run);
    const auto at = text.find("pid=");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(text.substr(at + 4)));
}

// Quitting with a run whose program ignores SIGTERM (and has a child that
// ignores it too): after the grace time its whole process group is killed,
// and the run ends as stopped with the quit message.
TEST(QuitPath, KillsProcessGroupsThatIgnoreTheStopAfterTheGraceTime) {
    auto options = HostUnderTest::defaultOptions();
    options.stopEscalation = std::chrono::minutes(10);  // only the quit path may kill
    HostUnderTest t(options);
    t.host->apply(enabled({shellCommand(
        "stubborn", "trap '' TERM; sleep 60 & echo pid=$$; while :; do sleep 0.05; done")}));
    auto v = viewer(t.inbox, device("Phone"));
    const Uuid run = t.run(v, "stubborn");
    ASSERT_TRUE(t.inbox.waitText(run, "pid="));
    const pid_t group = shellPid(t.inbox, run);
    ASSERT_GT(group, 0);
    ASSERT_GE(liveMembers(group), 2);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stopAgentRunsForQuit(*t.host, std::chrono::milliseconds(300)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    EXPECT_EQ(t.host->unfinishedRuns(), 0) << "the quit waits for the killed run to end";
    auto finish = t.inbox.waitFinish(run);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->reason, AgentFinish::Reason::stopped);
    EXPECT_EQ(finish->message, std::optional<std::string>("Vestrel Host quit."));
    EXPECT_EQ(liveMembers(group), 0);
}

// Runs that stop when asked end within the grace time: nothing is killed and
// the quit doesn't wait for the whole grace time.
TEST(QuitPath, RunsThatStopWhenAskedEndWithoutBeingKilled) {
    HostUnderTest t;
    t.host->apply(enabled({shellCommand("polite", "echo pid=$$; sleep 60")}));
    auto v = viewer(t.inbox, device("Phone"));
    const Uuid first = t.run(v, "polite");
    const Uuid second = t.run(v, "polite");
    ASSERT_TRUE(t.inbox.waitText(first, "pid="));
    ASSERT_TRUE(t.inbox.waitText(second, "pid="));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stopAgentRunsForQuit(*t.host, std::chrono::seconds(20)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(t.host->unfinishedRuns(), 0);
    for (const Uuid& run : {first, second}) {
        auto finish = t.inbox.waitFinish(run);
        ASSERT_TRUE(finish);
        EXPECT_EQ(finish->message, std::optional<std::string>("Vestrel Host quit."));
        EXPECT_EQ(finish->status, std::optional<int32_t>(143));
    }
}

}  // namespace
}  // namespace vestrel
