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

// The owner allows a device whose key can't be stored: the device is told
// "Pairing failed.", and the owner's panel says the device couldn't be paired
// and why (the keychain's own status, through the real key ring and trust
// store) until the owner closes it; nothing is listed as paired.
TEST_F(HostModelEndToEnd, AKeyThatCantBeStoredIsAFailureTheOwnerSeesWithItsCause) {
    startModel(std::make_shared<FakeViewerSessionFactory>());
    using Cause = PairingFailure::Cause;
    struct Case {
        const char* what;
        int status;
        Cause cause;
    };
    const Case cases[] = {
        {"a full disk", KeychainStatus::diskFull, Cause::diskFull},
        {"a read-only keychain folder", KeychainStatus::writePermission, Cause::readOnly},
        {"another failure", KeychainStatus::ioError, Cause::other},
    };
    int address = 2;  // one address may ask only once per 10 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keychain.forceStatus(KeychainScope::deviceOnly, c.status);
        auto viewer = TestViewer::connect(port, testViewerIdentity("Anna's iPad"), "127.0.0.1",
                                          "127.0.0." + std::to_string(address++));
        ASSERT_TRUE(viewer && viewer->beginPairing());
        ASSERT_TRUE(mainActor->runUntil([&] { return model->pairing().has_value(); }, 10s));
        const Uuid id = model->pairing()->id;
        model->answerPairing(true, id);
        auto reject = viewer->readReject();
        ASSERT_TRUE(reject);
        EXPECT_EQ(reject->message, "Pairing failed.");
        ASSERT_TRUE(mainActor->runUntil(
            [&] { return model->pairing() && model->pairing()->stage == PairingRequest::Stage::failed; }, 10s));
        EXPECT_EQ(model->pairing()->failure, PairingFailure{c.cause});

        // The device's connection closing leaves the owner's panel as it is.
        EXPECT_TRUE(viewer->waitForClose());
        mainActor->runPending();
        ASSERT_TRUE(model->pairing());
        model->closeFailedPairing(id);
        EXPECT_FALSE(model->pairing());
        EXPECT_TRUE(model->pairedDevices().empty());
    }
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
