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
    auto second = TestViewer::connect(port, testViewerIdentity("Second iPad"));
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

}  // namespace
}  // namespace vestrel::test
