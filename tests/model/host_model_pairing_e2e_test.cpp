// Pairing through the model with the real server and key ring over loopback.

#include "host_model_e2e_fixture.hpp"

namespace vestrel::test {
namespace {

TEST_F(HostModelEndToEnd, TheOwnerPairsADeviceWhichThenOpensAChannelWithItsKey) {
    auto sessions = std::make_shared<FakeViewerSessionFactory>();
    startModel(sessions);
    auto identity = testViewerIdentity("Anna's iPad");
    auto paired = pair(identity);
    ASSERT_TRUE(paired.key);
    ASSERT_TRUE(mainActor->runUntil([&] { return model->pairedDevices().size() == 1; }, 10s));
    EXPECT_EQ(model->pairedDevices()[0].deviceName, "Anna's iPad");
    EXPECT_EQ(model->pairedDevices()[0].keyID, paired.keyID);
    EXPECT_FALSE(model->pairing());

    auto viewer = TestViewer::connect(port, identity);
    ASSERT_TRUE(viewer);
    auto connected = viewer->connectWithKeys({paired.keyID}, *paired.key);
    ASSERT_TRUE(connected) << connected.error().message;
    ASSERT_TRUE(mainActor->runUntil([&] { return model->sessions().size() == 1; }, 10s));
    EXPECT_TRUE(model->pairedDevices()[0].lastUsed);
    EXPECT_EQ(sessions->made.at(0)->startedWith.size(), 1u);
    viewer->close();
}

TEST_F(HostModelEndToEnd, ASecondDeviceAskingDeclinesTheFirstAndAGivenUpRequestIsWithdrawn) {
    startModel(std::make_shared<FakeViewerSessionFactory>());
    auto first = TestViewer::connect(port, testViewerIdentity("First iPhone"));
    ASSERT_TRUE(first && first->beginPairing());
    ASSERT_TRUE(mainActor->runUntil([&] { return model->pairing().has_value(); }, 10s));
    // From another address: one address may ask only once per 10 s.
    auto second = TestViewer::connect(port, testViewerIdentity("Second iPad"), "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(second && second->beginPairing());
    ASSERT_TRUE(mainActor->runUntil(
        [&] { return model->pairing() && model->pairing()->deviceName == "Second iPad"; }, 10s));

    auto declined = first->finishPairing();
    ASSERT_TRUE(declined) << declined.error().message;
    EXPECT_FALSE(declined->issued);

    second->close();
    EXPECT_TRUE(mainActor->runUntil([&] { return !model->pairing().has_value(); }, 10s));
    EXPECT_TRUE(model->pairedDevices().empty());
}

// The model's and the server's clock moved by the test.
class HostModelOnManualClock : public HostModelEndToEnd {
protected:
    void SetUp() override { scheduler = clock; }
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
};

TEST_F(HostModelOnManualClock, ADeviceAskingOverAndOverCantPushTheOwnersRequestOffTheScreen) {
    startModel(std::make_shared<FakeViewerSessionFactory>());
    const std::string tooSoon = "Ask " + facts->localPeerInfo().name + " again in a few seconds.";
    auto strangerAsks = [&] {
        auto stranger = TestViewer::connect(port, testViewerIdentity("Stranger"), "127.0.0.1", "127.0.0.2");
        EXPECT_TRUE(stranger && stranger->beginPairing());
        return stranger;
    };
    // The stranger's first request reaches the owner; the owner's own device,
    // asking next, takes its place.
    auto first = strangerAsks();
    ASSERT_TRUE(mainActor->runUntil([&] { return model->pairing().has_value(); }, 10s));
    auto owners = TestViewer::connect(port, testViewerIdentity("Anna's iPad"));
    ASSERT_TRUE(owners);
    auto code = owners->beginPairing();
    ASSERT_TRUE(code) << code.error().message;
    ASSERT_TRUE(mainActor->runUntil(
        [&] { return model->pairing() && model->pairing()->deviceName == "Anna's iPad"; }, 10s));
    auto declined = first->finishPairing();
    ASSERT_TRUE(declined) << declined.error().message;
    EXPECT_FALSE(declined->message.accepted);

    // Asking every 700 ms from the same address gets the stranger a refusal
    // each time, and the owner keeps seeing the request they expect.
    const auto shownRequest = model->pairing()->id;
    for (auto waited = 700ms; waited < 10s; waited += 700ms) {
        clock->advance(700ms);
        auto again = strangerAsks();
        auto refused = again->finishPairing();
        ASSERT_TRUE(refused) << refused.error().message;
        EXPECT_FALSE(refused->message.accepted);
        EXPECT_EQ(refused->message.message, tooSoon);
        mainActor->runPending();
        ASSERT_TRUE(model->pairing());
        EXPECT_EQ(model->pairing()->id, shownRequest);
    }
    model->answerPairing(true, shownRequest);
    auto allowed = owners->finishPairing();
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_TRUE(allowed->issued);

    // Ten seconds after its last request that reached the owner, the stranger may ask again.
    clock->advance(200ms);  // ten seconds after its first request
    auto later = strangerAsks();
    EXPECT_TRUE(mainActor->runUntil(
        [&] { return model->pairing() && model->pairing()->deviceName == "Stranger"; }, 10s));
}

}  // namespace
}  // namespace vestrel::test
