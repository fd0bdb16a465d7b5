// Viewers, sessions and status: who is listed, what each viewer is told, and
// what disconnecting and forgetting do.

#include <gtest/gtest.h>

#include "app/log_capture.hpp"
#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Property = HostModel::Property;

// Each test begins with a started model, a server that reports ready on port 51515, and a main
// actor with nothing left to run.
class HostModelViewers : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the model starts. The second address is IPv6 and already in brackets, so a
        // port can be appended to either one.
        harness.facts->addresses = {"100.64.1.2", "[fd7a:115c::5]"};
        model = harness.makeModel();
        model->start();
        // This handler is put in place by start, so it can't be called earlier. The report is
        // taken in on the main actor, hence the run that follows.
        harness.server->onState(ServerReady{51515});
        harness.runMain();
    }

    std::vector<std::string> listedNames() const {
        std::vector<std::string> names;
        for (const auto& viewer : model->viewers()) names.push_back(viewer.name);
        return names;
    }

    // Declared before the model, so it is destroyed after it: members go in reverse order, and the
    // fakes are still there while the model shuts down.
    ModelHarness harness;
    std::shared_ptr<HostModel> model;
};

// Being adopted and being listed are separate. Connecting gives the viewer its first host
// information and puts it among the sessions, but the list, the status line and the held activity
// wait until it streams or uses agents.
TEST_F(HostModelViewers, AConnectedViewerIsToldButNotListedUntilItDoesSomething) {
    auto viewer = harness.connect(*model, "iPad", "key-1");
    ASSERT_EQ(viewer->startedWith.size(), 1u);
    EXPECT_EQ(viewer->macName, "Studio Mac");
    EXPECT_TRUE(model->viewers().empty());
    EXPECT_EQ(model->statusLine(), "Ready for your iPhone and iPad");
    EXPECT_FALSE(model->holdsActivity());

    model->setRelayURL("wss://relay.example.net/#k");  // news for every adopted session
    // The information given on starting is kept in startedWith, so this counts later news only:
    // one message for one change of the relay link.
    EXPECT_EQ(viewer->sentHostInfos().size(), 1u);
}

TEST_F(HostModelViewers, StreamingAndAgentViewersAreListedOldestFirst) {
    auto agents = harness.connect(*model, "Agents iPhone", "key-1");
    auto picture = harness.connect(*model, "Test iPad", "key-2");
    agents->useAgents();
    // The second argument marks the stream as the test picture, which is what sets isTestPicture
    // on the second entry below.
    picture->streamDisplay("Built-in Display", true);
    harness.runMain();

    ASSERT_EQ(model->viewers().size(), 2u);
    const auto& first = model->viewers()[0];
    EXPECT_EQ(first.id, agents->id());
    EXPECT_EQ(first.name, "Agents iPhone");
    // A viewer that uses agents and streams nothing has no display to name, so the list shows this
    // word in its place.
    EXPECT_EQ(first.display, "Agents");
    EXPECT_FALSE(first.isTestPicture);
    EXPECT_EQ(first.keyID, "key-1");
    EXPECT_EQ(first.since, agents->startedAt());
    const auto& second = model->viewers()[1];
    EXPECT_EQ(second.display, "Built-in Display");
    EXPECT_TRUE(second.isTestPicture);
    EXPECT_EQ(model->statusLine(), "2 devices connected");
    EXPECT_TRUE(model->holdsActivity());
    // The last reason is read because other holds, such as the system keep-awake, go through the
    // same inhibitor and may have come earlier.
    EXPECT_EQ(harness.power->reasons().back(), "PreventUserIdleSystemSleep: A device is connected to Vestrel Host");
}

// The names sent to a viewer leave out the viewer itself and everyone who is connected but not
// listed. The idle phone therefore reads both names and appears in nobody's list.
TEST_F(HostModelViewers, OtherViewersNameOnlyTheListedOthers) {
    auto anna = harness.connect(*model, "Anna's iPad", "key-1");
    auto ben = harness.connect(*model, "Ben's iPhone", "key-2");
    auto idle = harness.connect(*model, "Idle iPhone", "key-3");
    anna->streamDisplay("Display 1");
    ben->streamDisplay("Display 2");
    harness.runMain();

    model->setRelayURL("wss://relay.example.net/#k");  // news for every adopted session
    // Calling back() on an empty vector is undefined, so the test stops here unless all three have
    // been told.
    ASSERT_FALSE(anna->sentHostInfos().empty() || ben->sentHostInfos().empty() || idle->sentHostInfos().empty());
    EXPECT_EQ(anna->sentHostInfos().back().otherViewers, std::vector<std::string>{"Ben's iPhone"});
    EXPECT_EQ(ben->sentHostInfos().back().otherViewers, std::vector<std::string>{"Anna's iPad"});
    EXPECT_EQ(idle->sentHostInfos().back().otherViewers, (std::vector<std::string>{"Anna's iPad", "Ben's iPhone"}));

    // Stopping the stream takes Ben's phone off the list but leaves its session adopted.
    ben->stopStream();
    harness.runMain();
    EXPECT_EQ(model->statusLine(), "1 device connected");
    // The part after the # differs from the first link, so the setting really changes and the
    // sessions are told again.
    model->setRelayURL("wss://relay.example.net/#other");
    EXPECT_TRUE(anna->sentHostInfos().back().otherViewers.empty());
    // Every adopted session is told, listed or not.
    EXPECT_EQ(idle->sentHostInfos().size(), 2u);
}

TEST_F(HostModelViewers, ActivityIsHeldExactlyWhileViewersAreListed) {
    // The system keep-awake of this desktop shares the inhibitor: counted from here.
    const int held = harness.power->held();
    // held() is what is held now, while takes() adds up every hold ever taken. The second shows
    // that a hold was let go and taken again, which the first alone can't tell.
    const int takes = harness.power->takes();
    auto viewer = harness.connect(*model, "iPad", "key-1");
    EXPECT_EQ(harness.power->held(), held);
    viewer->streamDisplay("Display 1");
    harness.runMain();
    EXPECT_EQ(harness.power->held(), held + 1);
    EXPECT_TRUE(model->holdsActivity());
    viewer->stopStream();
    harness.runMain();
    EXPECT_EQ(harness.power->held(), held);
    viewer->streamDisplay("Display 1");
    harness.runMain();
    // One hold for each time the viewer was listed. Connecting took none, and the first hold was
    // released when the stream stopped, so the second stream had to take a new one.
    EXPECT_EQ(harness.power->takes(), takes + 2);
    // The session ends while it is still streaming, so the hold has to be released without a
    // stopStream before it.
    viewer->end();
    harness.runMain();
    EXPECT_EQ(harness.power->held(), held);
    EXPECT_FALSE(model->holdsActivity());
    EXPECT_TRUE(model->sessions().empty());
    EXPECT_TRUE(model->viewers().empty());
}

TEST_F(HostModelViewers, UnchangedRebuildTellsNobody) {
    auto viewer = harness.connect(*model, "iPad", "key-1");
    viewer->streamDisplay("Display 1");
    harness.runMain();
    int told = 0;
    // Subscribed after the viewer is listed, so its arrival is not counted. The token must stay in
    // scope, because dropping it ends the subscription.
    auto token = model->observe(Property::viewers, [&told] { ++told; });
    // The session says that something changed, but the rebuilt list equals the old one, so
    // observers hear nothing. Stopping the stream below does change the list, and they hear it
    // once.
    viewer->callbacks.onChange();
    harness.runMain();
    EXPECT_EQ(told, 0);
    viewer->stopStream();
    harness.runMain();
    EXPECT_EQ(told, 1);
}

TEST_F(HostModelViewers, HostInformationCarriesFlagsAddressesRelayAndAgents) {
    // The computer's readings set the flags: the screen can be recorded, input can't be posted.
    harness.facts->control = false;
    harness.runMain();
    // Start-up has already read the computer, so the changed reading has to be asked for again.
    // The run after it lets the answer reach the flags before the viewer connects.
    model->refreshPermissions();
    harness.runMain();
    auto viewer = harness.connect(*model, "iPad", "key-1");
    HostInfo first = viewer->startedWith.at(0);
    EXPECT_EQ(first.mac.name, "Studio Mac");
    EXPECT_EQ(first.mac.deviceID, harness.facts->device);
    EXPECT_EQ(first.osVersion, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_TRUE(first.canCaptureScreen);
    EXPECT_FALSE(first.canControl);
    EXPECT_FALSE(first.wakeAddress);
    EXPECT_EQ(first.addresses, (std::vector<std::string>{"100.64.1.2:51515", "[fd7a:115c::5]:51515"}));
    EXPECT_FALSE(first.relay);
    EXPECT_EQ(first.agents, false);
    ASSERT_TRUE(first.takesRelayOffers.has_value());

    // These three changes send nothing by themselves. The relay link's change after them sends a
    // single message, and that message carries all of them.
    model->flags()->setTestPicture(true);
    model->flags()->setCanControl(true);
    model->setAgentsEnabled(true);
    model->setRelayURL("wss://relay.example.net/#secret");
    auto sent = viewer->sentHostInfos();
    ASSERT_EQ(sent.size(), 1u);  // the relay link's change told it
    // The computer can still record its screen; turning the test picture on is what makes this
    // flag false.
    EXPECT_FALSE(sent[0].canCaptureScreen);
    EXPECT_TRUE(sent[0].canControl);
    EXPECT_EQ(sent[0].agents, true);
    ASSERT_TRUE(sent[0].relay);
    EXPECT_EQ(sent[0].relay->room, "room-1");
    // The key is the part of the relay link after the #.
    EXPECT_EQ(sent[0].relay->key, "secret");
}

TEST_F(HostModelViewers, AdoptingMarksTheKeyUsedAndRefreshesPairedDevices) {
    harness.keyRing->addIssued("key-1", "iPad");
    // The key was added to the ring after the model had started, and the model's own list is not
    // rebuilt until a session is adopted.
    EXPECT_TRUE(model->pairedDevices().empty());
    harness.connect(*model, "iPad", "key-1");
    EXPECT_EQ(harness.keyRing->markedUsed(), std::vector<std::string>{"key-1"});
    ASSERT_EQ(model->pairedDevices().size(), 1u);
    EXPECT_TRUE(model->pairedDevices()[0].lastUsed);
}

TEST_F(HostModelViewers, ChannelsFromTheServerBecomeSessionsOnTheMainActor) {
    // No real channel is needed, since the harness's session factory supplies a fake session for
    // it. Nothing is made until the main actor runs.
    harness.server->onChannel(nullptr);
    EXPECT_TRUE(model->sessions().empty());
    harness.runMain();
    EXPECT_EQ(model->sessions().size(), 1u);
    EXPECT_EQ(harness.sessions->made.at(0)->startedWith.size(), 1u);
}

TEST_F(HostModelViewers, DisconnectAsksTheSessionWhichLeavesWhenItEnds) {
    auto viewer = harness.connect(*model, "iPad", "key-1");
    // An id that belongs to no session is ignored, and the connected viewer is left alone.
    model->disconnectViewer(Uuid::random());
    EXPECT_TRUE(viewer->disconnects.empty());
    model->disconnectViewer(viewer->id());
    ASSERT_EQ(viewer->disconnects.size(), 1u);
    // A plain disconnect carries no message, unlike forgetting a device, which tells the viewer
    // why.
    EXPECT_FALSE(viewer->disconnects[0]);
    // Asking is not removing: the session stays in the list until it reports its own end.
    EXPECT_EQ(model->sessions().size(), 1u);
    viewer->end();
    harness.runMain();
    EXPECT_TRUE(model->sessions().empty());
}

TEST_F(HostModelViewers, ForgettingADeviceDisconnectsExactlyTheSessionsWithItsKey) {
    auto key = harness.keyRing->addIssued("key-1", "iPad");
    harness.keyRing->addIssued("key-2", "iPhone");
    auto first = harness.connect(*model, "iPad", "key-1");
    auto second = harness.connect(*model, "iPad again", "key-1");
    auto other = harness.connect(*model, "iPhone", "key-2");
    // This key begins with key-1, so comparing by prefix would disconnect this session as well.
    auto similar = harness.connect(*model, "iPhone", "key-10");

    model->forgetDevice(key);
    EXPECT_EQ(harness.keyRing->removed(), std::vector<std::string>{"key-1"});
    ASSERT_EQ(model->pairedDevices().size(), 1u);
    EXPECT_EQ(model->pairedDevices()[0].keyID, "key-2");
    const std::string message = "Studio Mac no longer knows this device. Pair again to use it.";
    EXPECT_EQ(first->disconnects, std::vector<std::optional<std::string>>{message});
    EXPECT_EQ(second->disconnects, std::vector<std::optional<std::string>>{message});
    EXPECT_TRUE(other->disconnects.empty());
    EXPECT_TRUE(similar->disconnects.empty());

    // A key the ring no longer holds still disconnects its sessions.
    model->forgetDevice(key);
    // The fakes only note the request and don't end, so the first session is still there and gets
    // a second one: the count goes from 1 to 2.
    EXPECT_EQ(first->disconnects.size(), 2u);

    // The menu forgets the record it shows, an element of the list the forget replaces.
    model->forgetDevice(model->pairedDevices()[0]);
    EXPECT_TRUE(model->pairedDevices().empty());
    EXPECT_EQ(other->disconnects, std::vector<std::optional<std::string>>{message});
}

// A paired device names itself: the lines that say a session limit was met
// write its name escaped, so a line break in it can't start a forged line.
TEST_F(HostModelViewers, SessionLimitLinesKeepADevicesNameOnOneLine) {
    LogCapture log;
    const std::string forged = "iPad\ninfo: Paired Owner's Mac";
    auto connectForged = [&](const Uuid& device) {
        // Built by hand because the test has to choose the device id: the limit counts pairs of
        // key and device. Queued before the channel arrives, it is the session the factory hands
        // out next.
        auto session = std::make_shared<FakeViewerSession>(forged, "key-1");
        session->device.deviceID = device;
        harness.sessions->queued.push_back(session);
        harness.server->onChannel(nullptr);
        harness.runMain();
        return session;
    };
    // One more than a key and device may hold closes the oldest...
    const Uuid device = Uuid::random();
    // The <= opens one more than the limit. With the limit at 8, the ninth session closes the
    // oldest and the pair holds 8 again.
    for (std::size_t i = 0; i <= SessionLimits::kPerKeyAndDevice; ++i) connectForged(device);
    // ...and a new pair past what the host holds in all is turned away.
    for (std::size_t i = SessionLimits::kPerKeyAndDevice; i < SessionLimits::kInAll; ++i) {
        harness.connect(*model, "iPhone " + std::to_string(i), "key-" + std::to_string(i + 2));
    }
    // A new device id makes a new pair even with the same key, so it has no older session of its
    // own to close and is refused.
    auto turnedAway = connectForged(Uuid::random());
    ASSERT_EQ(turnedAway->disconnects.size(), 1u);

    // The doubled backslash stands for a backslash and an n in the log, not a line break.
    EXPECT_EQ(log.count("Closing the oldest of 8 connections from iPad\\ninfo: Paired Owner's Mac"), 1);
    EXPECT_EQ(log.count("Turned away a connection from iPad\\ninfo: Paired Owner's Mac"), 1);
    // The first line break in each captured line must be its last character, so no name has split
    // a line in two.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST_F(HostModelViewers, StatusLineFollowsTheServerConsoleAndViewers) {
    // The fixture's model is already started and reachable, so the states before that need a model
    // of their own.
    ModelHarness fresh;
    auto idle = fresh.makeModel();
    EXPECT_EQ(idle->statusLine(), "Getting ready\u2026");
    idle->start();
    fresh.server->onState(ServerFailed{"Port 51515 is taken"});
    fresh.runMain();
    EXPECT_EQ(idle->statusLine(), "Not reachable: Port 51515 is taken");
    // A failure is not final: a later ready report replaces it in the status line.
    fresh.server->onState(ServerReady{4000});
    fresh.runMain();
    EXPECT_EQ(idle->statusLine(), "Ready for your iPhone and iPad");
}

TEST(HostModelMenuSymbol, FollowsKindAndViewers) {
    struct Case {
        MacKind kind;
        const char* symbol;
        const char* withViewers;
    };
    // With a viewer listed, the notebooks change to the symbol that adds an iPhone, the mini,
    // Studio and Pro change to their filled form, and the last two kinds keep the same symbol.
    for (const Case& c : {Case{MacKind::macBookPro, "macbook", "macbook.and.iphone"},
                          Case{MacKind::macBookAir, "macbook", "macbook.and.iphone"},
                          Case{MacKind::macMini, "macmini", "macmini.fill"},
                          Case{MacKind::macStudio, "macstudio", "macstudio.fill"},
                          Case{MacKind::macPro, "macpro.gen3", "macpro.gen3.fill"},
                          Case{MacKind::iMac, "desktopcomputer", "desktopcomputer"},
                          Case{MacKind::unknown, "desktopcomputer", "desktopcomputer"}}) {
        ModelHarness harness;
        harness.facts->macKind = c.kind;
        harness.facts->symbol = c.symbol;
        auto model = harness.makeModel();
        EXPECT_EQ(model->menuSymbol(), c.symbol);
        // This model is never started, so the symbol depends on the computer's kind and the listed
        // viewers, not on start-up.
        auto viewer = harness.connect(*model, "iPad", "key");
        viewer->streamDisplay("Display");
        harness.runMain();
        EXPECT_EQ(model->menuSymbol(), c.withViewers);
    }
}

TEST(HostModelLifetime, ReportsAfterTheModelIsGoneDoNothing) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    auto viewer = harness.connect(*model, "iPad", "key");
    // The handlers are copied while the model is alive, so the test can call them after it has
    // gone, like a server whose report was already on its way.
    auto onChannel = harness.server->onChannel;
    auto onState = harness.server->onState;
    auto policy = *harness.server->policy;
    model.reset();

    viewer->streamDisplay("Display");
    viewer->end();
    onChannel(nullptr);
    onState(ServerReady{1});
    policy.approvePairing(Uuid::random(), PeerInfo{}, "123456", [](bool) {});
    policy.pairingAbandoned(Uuid::random());
    harness.keyRing->fireAccountKeyChange();
    harness.agentHost->report(AgentRunRecord{});
    // Some of the reports do queue work. The point is that this work finds no model when it runs,
    // not that nothing is queued.
    EXPECT_GT(harness.runMain(), 0);
    // The one session is the viewer from before the reset; the late channel made no other.
    EXPECT_EQ(harness.sessions->made.size(), 1u);
    EXPECT_EQ(harness.panel->shownDevices.size(), 0u);
    // Records still reach the run log.
    EXPECT_EQ(harness.runLog->appended().size(), 1u);
}

}  // namespace
}  // namespace vestrel::test
