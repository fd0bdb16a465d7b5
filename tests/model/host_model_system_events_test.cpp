// Start-up's first look at the computer and its observers: the order of the
// steps, the screens changing, waking, and events that come after the model
// is gone.

#include <gtest/gtest.h>

#include "app/log_capture.hpp"
#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

// A watcher that notes when it starts.
class JournalingScreenChanges final : public ScreenChangeMonitor {
public:
    explicit JournalingScreenChanges(std::vector<std::string>& journal) : journal_(journal) {}
    // The handler is dropped, so this watcher can never deliver an event. All it adds to the
    // journal is the moment the model starts it.
    void start(Handler) override { journal_.push_back("screens"); }
    void stop() override {}

private:
    // A reference, so the vector has to outlive the watcher. The test declares the journal before
    // the services and the model that share the watcher, and locals are destroyed in reverse
    // order.
    std::vector<std::string>& journal_;
};

class JournalingSessionEvents final : public SessionEvents {
public:
    explicit JournalingSessionEvents(std::vector<std::string>& journal) : journal_(journal) {}
    // One entry stands for both waking and the console, because a single start call takes all the
    // handlers together.
    void start(SessionEventHandlers) override { journal_.push_back("wake and console"); }
    void stop() override {}

private:
    std::vector<std::string>& journal_;
};

// The harness's fakes and the two watchers above write into one vector, so the order of calls
// across separate services can be compared as a single list.
TEST(HostModelStart, LooksAtTheComputerFirstAndWatchesItLast) {
    ModelHarness harness;
    harness.facts->macKind = MacKind::macBookPro;  // on power only: the system keep-awake follows the power
    harness.defaults->set(HostModel::Keys::keepMacAwake, true);
    harness.defaults->set(HostModel::Keys::keepMacAwakeOnPowerOnly, true);
    std::vector<std::string> journal;
    // A copy of the harness's services with two of them replaced. The rest stay the harness's own,
    // which is why the journals can still be attached through the harness below.
    HostModelServices services = harness.services();
    services.screenChanges = std::make_shared<JournalingScreenChanges>(journal);
    services.sessionEvents = std::make_shared<JournalingSessionEvents>(journal);
    auto model = HostModel::make(services);
    // The journals are attached after the model is made, so whatever making it asks of these fakes
    // stays out of the list and only start's calls are compared.
    harness.facts->journal = &journal;
    harness.server->journal = &journal;
    harness.agentHost->journal = &journal;
    harness.backgroundJournal = &journal;

    model->start();
    // The whole list is compared, so a step that is added, dropped, repeated or moved fails the
    // test. The watchers come last: no screen or wake event can be delivered before the earlier
    // steps are done.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "refresh",    // 1-2 permissions and console, asked of the computer's status
                           "readiness",  // 3
                           "policy", "onState", "onChannel", "onPaired", "onRecord", "apply",
                           "setAdvertisement",  // 11
                           "screens", "wake and console"}));
    // The main actor has not been run yet, so this is the state start itself leaves behind: the
    // check is under way and its result has not been taken in.
    EXPECT_TRUE(model->checkingReadiness());
    EXPECT_TRUE(model->reachable().isHeld());
}

TEST(HostModelSystemEvents, ScreensChangingRefreshTheNamesTheContentAndReadiness) {
    struct Case {
        bool canRecordScreen;
        bool withViewer;
        bool prefetch;
    };
    // Prefetching is expected just where both conditions hold: the screen can be recorded and a
    // viewer is connected. The other two rows take away one condition each.
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.canRecordScreen << c.withViewer);
        ModelHarness harness;
        harness.facts->recordScreen = c.canRecordScreen;
        auto model = harness.makeModel();
        model->start();
        harness.runMain();
        if (c.withViewer) harness.connect(*model, "iPad", "key-1");
        // Taken after start-up and connecting, because start asks for readiness too. Only the
        // difference made by the screens changing is checked below.
        int probes = harness.facts->probes;

        // The event works in two steps: the names are refreshed at once, while the model's own
        // reaction waits for the main actor's next turn.
        harness.screenChanges->fire();
        EXPECT_EQ(harness.facts->displayNameRefreshes, 1) << "asked of the computer's status";
        EXPECT_TRUE(harness.facts->contentInvalidations.empty()) << "the model hears once the names are in";
        harness.runMain();
        EXPECT_EQ(harness.facts->contentInvalidations, std::vector<bool>{c.prefetch});
        EXPECT_EQ(harness.facts->probes, probes + 1);
    }
}

TEST(HostModelSystemEvents, WakingReloadsTheAccountKeyInTheBackground) {
    LogCapture log;
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.runMain();
    // Set only after start-up has been drained, so the held list receives nothing but the work
    // that waking causes.
    harness.holdBackground = true;

    harness.sessionEvents->fireWoke();
    harness.runMain();
    EXPECT_EQ(log.count("Woke from sleep"), 1);
    EXPECT_EQ(harness.keyRing->reloads(), 0) << "not on the main actor";
    ASSERT_EQ(harness.heldBackground.size(), 1u);
    // The held job is run by hand. The count going from 0 to 1 here shows that the reload sits in
    // this job and not in the main actor's turn before it.
    harness.heldBackground[0]();
    EXPECT_EQ(harness.keyRing->reloads(), 1);
}

TEST(HostModelSystemEvents, EventsAfterTheModelIsGoneDoNothing) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.runMain();
    auto viewer = harness.connect(*model, "iPad", "key-1");
    // Shows that the reset below really destroys the model. If a queued event or a timer held a
    // strong reference, the weak pointer would not expire and the test would stop there.
    std::weak_ptr<HostModel> weak = model;
    auto sentBefore = viewer->sentControls().size();

    // Events already on their way when the model goes.
    harness.screenChanges->fire();
    harness.sessionEvents->fireWoke();
    harness.facts->onConsole = false;
    harness.sessionEvents->fireActiveChanged();
    // Advancing by one whole interval makes the heartbeat due, but its work is still waiting when
    // the model goes.
    harness.scheduler->advance(HostModel::kHeartbeatInterval);
    // The reset has to come before the main actor runs: the events above are queued by then and
    // must find the model gone when their turn comes.
    model.reset();
    ASSERT_TRUE(weak.expired());
    harness.runMain();
    EXPECT_EQ(harness.facts->displayNameRefreshes, 1) << "the names are rebuilt for everyone else";
    EXPECT_TRUE(harness.facts->contentInvalidations.empty());
    EXPECT_EQ(harness.keyRing->reloads(), 0);
    EXPECT_EQ(harness.facts->statusSnapshots, 1) << "only the one taken for the first viewer's peeks";
    // The test's own pointer keeps the viewer alive, so anything sent to it after the model went
    // would show up here.
    EXPECT_EQ(viewer->sentControls().size(), sentBefore);

    // The watchers were stopped: later events reach nobody.
    harness.screenChanges->fire();
    harness.sessionEvents->fireWoke();
    harness.scheduler->advance(HostModel::kHeartbeatInterval);
    // Zero means that the later events queued no work at all, which is stricter than queuing work
    // that then finds no model.
    EXPECT_EQ(harness.runMain(), 0);
}

}  // namespace
}  // namespace vestrel::test
