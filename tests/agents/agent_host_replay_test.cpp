// Re-attachment to a viewer that is backed up: the replay waits, attaches to
// the same run merge (from the lowest `after`), it goes once the viewer can
// take it, and nothing goes to a session the host was told to forget.

#include <atomic>
#include <memory>

#include "agent_host_fixture.hpp"
#include "base/scheduler.hpp"
#include "support/base/manual_scheduler.hpp"

using namespace vestrel;
using namespace vestrel::testing;

namespace {

struct ReplayHost {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::unique_ptr<HostUnderTest> t;
    PeerInfo phone = device("Phone");
    Uuid run;

    ReplayHost() {
        auto options = HostUnderTest::defaultOptions();
        options.scheduler = scheduler;
        t = std::make_unique<HostUnderTest>(options);
        // Two chunks (one per stream), then the end.
        t->host->apply(enabled({shellCommand("c", "echo one; echo two >&2")}));
        run = t->run(viewer(t->inbox, phone), "c");
        EXPECT_TRUE(t->inbox.waitFinish(run).has_value());
        t->settle();
    }
    // A viewer of the run's device that takes replays only while `backedUp` is false.
    AgentHost::Viewer slowViewer(const std::shared_ptr<std::atomic<bool>>& backedUp) {
        auto v = viewer(t->inbox, phone);
        v.canTakeReplay = [backedUp] { return !*backedUp; };
        return v;
    }
    std::vector<int64_t> indices(const Uuid& session) {
        std::vector<int64_t> result;
        for (const auto& chunk : t->inbox.all<AgentOutput>(session)) result.push_back(chunk.index);
        return result;
    }
    size_t countFor(const Uuid& session) {
        size_t count = 0;
        for (const auto& sent : t->inbox.values())
            if (sent.session == session) ++count;
        return count;
    }
};

TEST(AgentHostReplay, WaitsForABackedUpViewerMergesAttachesFromTheLowestAfterAndGoesOnce) {
    ReplayHost r;
    ASSERT_EQ(r.t->inbox.all<AgentOutput>().size(), 2u);
    auto backedUp = std::make_shared<std::atomic<bool>>(true);
    auto fromOne = r.slowViewer(backedUp);     // asks from index 1, then 0, then 1
    auto fromStart = r.slowViewer(backedUp);   // asks from 1, then for everything
    for (std::optional<int64_t> after : {std::optional<int64_t>(1), std::optional<int64_t>(0),
                                         std::optional<int64_t>(1)})
        r.t->host->attach(AgentAttach{r.run, after}, fromOne);
    r.t->host->attach(AgentAttach{r.run, 1}, fromStart);
    r.t->host->attach(AgentAttach{r.run, std::nullopt}, fromStart);
    r.t->settle();
    r.scheduler->advance(1s);
    r.t->settle();
    EXPECT_EQ(r.countFor(fromOne.session), 0u) << "nothing joins the queue of a backed-up viewer";
    EXPECT_EQ(r.countFor(fromStart.session), 0u);

    *backedUp = false;
    r.scheduler->advance(100ms);
    r.t->settle();
    EXPECT_EQ(r.t->inbox.all<AgentStarted>(fromOne.session).size(), 1u) << "three attaches, one replay";
    EXPECT_EQ(r.indices(fromOne.session), std::vector<int64_t>{1}) << "from the lowest after asked (0)";
    EXPECT_EQ(r.t->inbox.all<AgentFinish>(fromOne.session).size(), 1u);
    EXPECT_EQ(r.indices(fromStart.session), (std::vector<int64_t>{0, 1})) << "an attach without after asks for all";

    r.scheduler->advance(1s);
    r.t->settle();
    EXPECT_EQ(r.t->inbox.all<AgentStarted>(fromOne.session).size(), 1u) << "a replay is sent once";
}

TEST(AgentHostReplay, AViewerThatKeepsUpIsAnsweredAtOnceAndAForgottenOneNever) {
    ReplayHost r;
    auto keepsUp = std::make_shared<std::atomic<bool>>(false);
    auto quick = r.slowViewer(keepsUp);
    r.t->host->attach(AgentAttach{r.run, std::nullopt}, quick);
    r.t->settle();
    EXPECT_EQ(r.indices(quick.session), (std::vector<int64_t>{0, 1})) << "no wait for a viewer that keeps up";

    auto backedUp = std::make_shared<std::atomic<bool>>(true);
    auto gone = r.slowViewer(backedUp);
    r.t->host->attach(AgentAttach{r.run, std::nullopt}, gone);
    r.t->host->forget(gone.session);
    r.t->settle();
    *backedUp = false;
    r.scheduler->advance(1s);
    r.t->settle();
    EXPECT_EQ(r.countFor(gone.session), 0u) << "work for a session that ended is dropped";

    // A stranger is answered at once, as before: there is nothing to replay.
    auto stranger = viewer(r.t->inbox, device("Tablet"));
    stranger.canTakeReplay = [] { return false; };
    r.t->host->attach(AgentAttach{r.run, std::nullopt}, stranger);
    r.t->settle();
    auto answer = r.t->inbox.all<AgentFinish>(stranger.session);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].reason, AgentFinish::Reason::unknown);
}

}  // namespace
