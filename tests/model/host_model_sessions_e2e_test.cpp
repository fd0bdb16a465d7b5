// The whole road through the model with a real viewer session: a device
// pairs, reconnects with its key, is told about the host, streams the test
// picture, runs an agent, and is forgotten.

#include "host_model_e2e_fixture.hpp"
#include "connection/quin_crypto.hpp"
#include "model/viewer_session_factory.hpp"
#include "support/base/manual_scheduler.hpp"
#include "wire/coders.hpp"

namespace vestrel::test {
namespace {


// Runs a host model against test viewers that connect to its port, and checks both what a viewer
// reads and what the model lists. Sessions here stream a test picture, so nothing depends on a
// display. Model state that follows from a connection changes as the main actor runs, so the tests
// pump it with a time limit before they look. A device goes from paired key to session, and to
// listed viewer once it streams. Teardown ends the sessions and waits for the list to empty before
// the base fixture goes.
class HostModelWithSessions : public HostModelEndToEnd {
protected:
    void SetUp() override {
        facts->recordScreen = false;  // no display to capture here: streams show the test picture
        startModel(testPictureSessions());
        model->flags()->setTestPicture(true);
    }
    void TearDown() override {
        for (const auto& [id, session] : model->sessions()) session->disconnect();
        // A disconnect only starts the end of a session; its entry leaves the list as the main
        // actor runs. The result is ignored, so a stuck session costs five seconds here and
        // doesn't fail the test.
        mainActor->runUntil([&] { return model->sessions().empty(); }, 5s);
        HostModelEndToEnd::TearDown();
    }
};

TEST_F(HostModelWithSessions, PairReconnectStreamRunAnAgentAndBeForgotten) {
    // The stored argument comes before the request's text, so a prompt of "hello" makes echo print
    // "said: hello" and a newline. Agents are switched on before the viewer connects because the
    // host info it reads must already say so.
    model->saveAgentCommand(AgentCommand{"ECHO", "Echo", "/bin/echo", {"said:"}, folder.path().string()});
    model->setAgentsEnabled(true);

    auto identity = testViewerIdentity("Anna's iPad");
    auto paired = pair(identity);
    ASSERT_TRUE(paired.key);
    // The device may hold its key before the model has listed it, hence the wait. The list must be
    // filled before its first entry is forgotten at the end.
    ASSERT_TRUE(mainActor->runUntil([&] { return model->pairedDevices().size() == 1; }, 10s));

    auto viewer = TestViewer::connect(port, identity);
    ASSERT_TRUE(viewer);
    auto connected = viewer->connectWithKeys({paired.keyID}, *paired.key);
    ASSERT_TRUE(connected) << connected.error().message;
    auto info = readUntil<HostInfo>(*viewer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mac.name, "Studio Mac");
    EXPECT_EQ(info->agents, true);
    EXPECT_FALSE(info->canCaptureScreen);
    EXPECT_TRUE(info->otherViewers.empty());
    EXPECT_EQ(model->sessions().size(), 1u);

    askForSmallStream(*viewer);
    int videoFrames = 0;
    ASSERT_TRUE(readUntil<StreamFormat>(*viewer, &videoFrames));
    ASSERT_TRUE(readVideo(*viewer));
    // A session counts as a viewer only once it streams, so this list fills later than the session
    // list.
    ASSERT_TRUE(mainActor->runUntil([&] { return model->viewers().size() == 1; }, 10s));
    EXPECT_EQ(model->viewers()[0].name, "Anna's iPad");
    EXPECT_TRUE(model->viewers()[0].isTestPicture);
    EXPECT_EQ(model->statusLine(), "1 device connected");

    AgentRunRequest run{Uuid::random(), "ECHO", "hello"};
    viewer->sendControl(ControlMessage(run));
    auto output = readUntil<AgentOutput>(*viewer, &videoFrames);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "said: hello\n");
    auto finish = readUntil<AgentFinish>(*viewer, &videoFrames);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->reason, AgentFinish::Reason::exited);
    // The viewer's finish message and the model's own record of the run are separate, so the
    // outcome gets its own wait. Checking for an empty list first keeps the index valid.
    ASSERT_TRUE(mainActor->runUntil(
        [&] { return !model->agentRuns().empty() && model->agentRuns()[0].outcome.has_value(); }, 10s));
    EXPECT_EQ(model->agentRuns()[0].id, run.run);
    EXPECT_EQ(model->agentRuns()[0].device, "Anna's iPad");

    // The pairing goes at once, while the open session takes longer: the viewer first reads why,
    // then the channel closes, and only then does the session leave the model's list.
    model->forgetDevice(model->pairedDevices()[0]);
    EXPECT_TRUE(model->pairedDevices().empty());
    auto goodbye = readUntil<ControlMessage::Goodbye>(*viewer, &videoFrames);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->reason, "Studio Mac no longer knows this device. Pair again to use it.");
    EXPECT_TRUE(viewer->waitForClose(5s));
    ASSERT_TRUE(mainActor->runUntil([&] { return model->sessions().empty(); }, 10s));
    EXPECT_TRUE(model->viewers().empty());
}

// Walks through two limits: 8 sessions for one device and 32 in all. The iPad opens 1 + 7 = 8, its
// ninth costs it an older one, three phones add 3 * 8 = 24 to reach 32, and one more device is
// refused.
TEST_F(HostModelWithSessions, SessionsPastTheLimitsCloseTheDevicesOlderOneOrAreTurnedAway) {
    // The account key opens channels for any of the owner's devices.
    auto accountKey = trustStore->accountKey();
    ASSERT_TRUE(accountKey);
    const std::string accountKeyID = QuinCrypto::keyID(*accountKey);
    std::vector<std::unique_ptr<TestViewer>> viewers;
    auto connect = [&](const PeerInfo& identity) -> TestViewer* {
        // Taken before connecting, so the wait below can see the count move. Where it ends up
        // unchanged, as for a device turned away at 32, the wait may run its full two seconds, and
        // its result is ignored for that reason.
        const std::size_t before = model->sessions().size();
        auto viewer = TestViewer::connect(port, identity);
        if (!viewer) return nullptr;
        auto connected = viewer->connectWithKeys({accountKeyID}, *accountKey);
        EXPECT_TRUE(connected) << connected.error().message;
        if (!connected) return nullptr;
        // Adopted (or turned away) once the main actor has run.
        mainActor->runUntil([&] { return model->sessions().size() != before; }, 2s);
        // The vector owns the viewers and keeps them in order of connection, so index 1 is the
        // second session. The returned pointer stays good as the vector grows, since only the
        // unique_ptr moves.
        viewers.push_back(std::move(viewer));
        return viewers.back().get();
    };

    // The device's first session streams, so it is listed; seven more fill its share.
    auto ipad = testViewerIdentity("Anna's iPad");
    auto* listed = connect(ipad);
    ASSERT_TRUE(listed);
    askForSmallStream(*listed);
    ASSERT_TRUE(mainActor->runUntil([&] { return model->viewers().size() == 1; }, 10s));
    for (int i = 1; i < 8; ++i) ASSERT_TRUE(connect(ipad));
    ASSERT_EQ(model->sessions().size(), 8u);

    // A ninth closes the oldest one the owner doesn't see: the second.
    ASSERT_TRUE(connect(ipad));
    auto goodbye = readUntil<ControlMessage::Goodbye>(*viewers[1]);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->reason, "Studio Mac closed an older connection from this device.");
    EXPECT_TRUE(viewers[1]->waitForClose(5s));
    ASSERT_TRUE(mainActor->runUntil([&] { return model->sessions().size() == 8; }, 5s));
    EXPECT_EQ(model->viewers().size(), 1u) << "the listed session stays";

    // Three more devices take every place left.
    for (int device = 0; device < 3; ++device) {
        auto identity = testViewerIdentity("Phone " + std::to_string(device));
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(connect(identity));
    }
    ASSERT_EQ(model->sessions().size(), 32u);

    // Past the limit in all, a new device is turned away with a goodbye; the others keep theirs.
    auto* turnedAway = connect(testViewerIdentity("Guest iPad"));
    // Being turned away is no failed connection: the key is valid, so the channel opens, and the
    // refusal arrives over it as a goodbye.
    ASSERT_TRUE(turnedAway);
    goodbye = readUntil<ControlMessage::Goodbye>(*turnedAway);
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(goodbye->reason, "Studio Mac has too many connections. Try again later.");
    EXPECT_TRUE(turnedAway->waitForClose(5s));
    EXPECT_EQ(model->sessions().size(), 32u);
    EXPECT_EQ(model->viewers().size(), 1u);
}

// The model's clock moved by the test, so the heartbeat comes when it says.
class HostModelHeartbeatWithSessions : public HostModelWithSessions {
protected:
    void SetUp() override {
        // Must come before the base setup, which starts the model. The clock exists by then,
        // because its member initializer runs when the fixture is constructed.
        scheduler = clock;
        HostModelWithSessions::SetUp();
    }
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
};

TEST_F(HostModelHeartbeatWithSessions, AViewerHearsTheStatusEachBeatAndThatAnotherUserTookTheConsole) {
    auto identity = testViewerIdentity("Anna's iPad");
    auto paired = pair(identity);
    ASSERT_TRUE(paired.key);
    auto viewer = TestViewer::connect(port, identity);
    ASSERT_TRUE(viewer);
    auto connected = viewer->connectWithKeys({paired.keyID}, *paired.key);
    ASSERT_TRUE(connected) << connected.error().message;
    ASSERT_TRUE(readUntil<HostInfo>(*viewer));

    clock->advance(HostModel::kHeartbeatInterval);
    auto status = readUntil<MacStatus>(*viewer);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->frontApp, "Snapshot 2") << "the first was taken for the viewer's peeks";

    askForSmallStream(*viewer);
    ASSERT_TRUE(readUntil<StreamFormat>(*viewer));
    // The held assertion shows that the model has taken in the stream, so the console changes
    // hands while a picture is being watched.
    ASSERT_TRUE(mainActor->runUntil([&] { return model->keepAwake().isHeld(); }, 10s));

    // The fact changes before the event fires, so a model that reads it in answer to the event
    // finds the new value.
    facts->onConsole = false;
    sessionEvents->fireActiveChanged();
    auto notice = readUntil<Notice>(*viewer);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, Notice::Kind::warning);
    EXPECT_EQ(notice->title, "Another user is using Studio Mac");
    EXPECT_EQ(notice->message, "The picture comes back when they switch back to this account.");
}

}  // namespace
}  // namespace vestrel::test
