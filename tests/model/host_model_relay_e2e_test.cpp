// The host model with real components and a real relay client, against the
// test relay: a viewer pairs and streams through the relay, a relay that
// turns the Mac's link away as locked gives way to the link the owner's
// devices share, and a relay that hangs is noticed.

#include "host_model_e2e_fixture.hpp"
#include "app/log_capture.hpp"
#include "connection/relay_link.hpp"
#include "model/viewer_session_factory.hpp"
#include "support/test_relay.hpp"
#include "wire/coders.hpp"

namespace vestrel::test {
namespace {

using testing::TestRelay;
using State = RelayState;

class HostModelThroughRelay : public HostModelEndToEnd {
protected:
    void start() {
        facts->recordScreen = false;  // no display to capture here: streams show the test picture
        startModel(testPictureSessions());
        model->flags()->setTestPicture(true);
        states = model->observe(HostModel::Property::relayState, [this] {
            if (model->relayState()) seen.push_back(*model->relayState());
        });
    }
    void TearDown() override {
        if (model) {
            for (const auto& [id, session] : model->sessions()) session->disconnect();
            mainActor->runUntil([&] { return model->sessions().empty(); }, 5s);
        }
        model.reset();  // stops its relay client
        HostModelEndToEnd::TearDown();
    }

    // The relay registers the Mac's control socket; the model shows it online.
    void registerWith(TestRelay& relay, int connection) {
        auto hello = relay.waitForHost(connection, 10s);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->hello["role"], "host");
        EXPECT_EQ(hello->hello["room"], model->relayRoom().room);
        relay.sendToHost({{"type", "registered"}});
        ASSERT_TRUE(mainActor->runUntil([&] { return model->relayState() == State::online(); }, 10s));
    }

    ObservationToken states;
    std::vector<State> seen;
};

TEST_F(HostModelThroughRelay, AViewerPairsAndStreamsThroughTheRelay) {
    TestRelay relay;
    const std::string link = relay.baseLink() + "/#relay-key";
    defaults->set(HostModel::Keys::relayURL, link);
    start();
    auto hello = relay.waitForHost(1, 10s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->authorization, "Bearer relay-key");
    EXPECT_EQ(hello->hello["token"], model->relayRoom().token);
    registerWith(relay, 1);

    // Pairing through the relay: the owner allows the code the model shows.
    auto identity = testViewerIdentity("Anna's iPhone");
    auto pairing = relay.knock("pairing", 10s);
    ASSERT_TRUE(pairing);
    auto newcomer = TestViewer::connect(pairing->viewerPort, identity);
    ASSERT_TRUE(newcomer);
    auto code = newcomer->beginPairing();
    ASSERT_TRUE(code) << code.error().message;
    ASSERT_TRUE(mainActor->runUntil([&] { return model->pairing().has_value(); }, 10s));
    EXPECT_EQ(model->pairing()->code, *code);
    model->answerPairing(true, model->pairing()->id);
    auto paired = newcomer->finishPairing(15s);
    ASSERT_TRUE(paired) << paired.error().message;
    ASSERT_TRUE(paired->issued);

    // Back as a known device, through a second session of the relay.
    auto session = relay.knock("stream", 10s);
    ASSERT_TRUE(session);
    auto viewer = TestViewer::connect(session->viewerPort, identity);
    ASSERT_TRUE(viewer);
    auto connected = viewer->connectWithKeys({paired->issued->first}, paired->issued->second);
    ASSERT_TRUE(connected) << connected.error().message;
    auto info = readUntil<HostInfo>(*viewer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->relay, makeRelayAddress(link, model->relayRoom().room));
    EXPECT_EQ(info->takesRelayOffers, false);

    askForSmallStream(*viewer);
    ASSERT_TRUE(readUntil<StreamFormat>(*viewer));
    ASSERT_TRUE(readVideo(*viewer));
    ASSERT_TRUE(mainActor->runUntil([&] { return model->viewers().size() == 1; }, 10s));
    EXPECT_EQ(model->viewers()[0].name, "Anna's iPhone");
    EXPECT_TRUE(model->viewers()[0].isRelayed);
}

TEST_F(HostModelThroughRelay, ALockedRelayGivesWayToTheSharedLink) {
    TestRelay locked;
    TestRelay shared;
    const std::string ownerLink = locked.baseLink() + "/";
    const std::string sharedLink = shared.baseLink() + "/#shared-key";
    defaults->set(HostModel::Keys::relayURL, ownerLink);
    defaults->set(HostModel::Keys::relayURLChosen, true);
    cloud->set(HostModel::Keys::relayURL, sharedLink);
    start();
    EXPECT_EQ(model->relayURL(), ownerLink);  // the owner's working link comes first
    registerWith(locked, 1);

    locked.sendToHost({{"type", "error"}, {"code", "locked"}});
    ASSERT_TRUE(mainActor->runUntil([&] { return model->relayURL() == sharedLink; }, 10s));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], State::refused(RelayAgent::lockedText));
    EXPECT_EQ(seen.back(), State::connecting());
    EXPECT_FALSE(model->relaySetUpBy());

    auto hello = shared.waitForHost(1, 10s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->authorization, "Bearer shared-key");
    registerWith(shared, 1);
    EXPECT_FALSE(model->relayIsUnusable());
    EXPECT_EQ(defaults->object(HostModel::Keys::relayURL), sharedLink);
}

// The relay hangs (paused: its connections open, nothing read or answered)
// while a viewer streams through it. Within the idle time the row says the
// relay can't be reached, the log says why, and the relayed session ends as if
// its viewer had left instead of streaming into the relay; once the relay
// answers again the room is back, after the back-off's first wait.
TEST_F(HostModelThroughRelay, ARelayThatHangsIsNoticedAndTheRoomComesBackWhenItAnswers) {
    // Long enough that a relay which answers, on a loaded machine, answers a
    // ping within its half (with 500 ms a busy moment before the pause was
    // taken for a hang); short enough to notice the hang soon after.
    relayIdleTimeout = 3s;
    TestRelay relay;
    defaults->set(HostModel::Keys::relayURL, relay.baseLink() + "/#relay-key");
    start();
    registerWith(relay, 1);
    auto identity = testViewerIdentity("Anna's iPhone");
    auto paired = pair(identity);
    ASSERT_TRUE(paired.key);
    auto session = relay.knock("stream", 10s);
    ASSERT_TRUE(session);
    auto viewer = TestViewer::connect(session->viewerPort, identity);
    ASSERT_TRUE(viewer);
    auto connected = viewer->connectWithKeys({paired.keyID}, *paired.key);
    ASSERT_TRUE(connected) << connected.error().message;
    askForSmallStream(*viewer);
    ASSERT_TRUE(readVideo(*viewer));
    ASSERT_TRUE(mainActor->runUntil([&] { return model->viewers().size() == 1; }, 10s));

    LogCapture log;
    relay.pause();
    ASSERT_TRUE(mainActor->runUntil([&] { return model->relayState() == State::failed(RelayAgent::silentText); }, 10s));
    EXPECT_TRUE(mainActor->runUntil([&] { return model->sessions().empty() && model->viewers().empty(); }, 10s))
        << "the relayed session went on streaming into a relay that hangs";
    EXPECT_EQ(log.count("error: The relay stopped answering. Trying again in 2 s"), 1);
    // One line for each socket that went quiet: the room's and the session's.
    EXPECT_EQ(log.count("answered nothing, not even a ping, within 3 s; that connection is closed"), 2);

    relay.resume();
    registerWith(relay, 2);
}

}  // namespace
}  // namespace vestrel::test
