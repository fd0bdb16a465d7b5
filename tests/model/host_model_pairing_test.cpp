// Pairing requests: at most one waits for the owner; answers and withdrawals
// for any other request change nothing; an allowed device's key that can't be
// stored stays on the panel as a failure, with its cause.

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

PeerInfo device(const std::string& name) {
    PeerInfo peer;
    peer.deviceID = Uuid::random();
    peer.name = name;
    peer.platform = DevicePlatform::iPhone;
    return peer;
}

class HostModelPairing : public ::testing::Test {
protected:
    void SetUp() override {
        model = harness.makeModel();
        model->start();
        harness.runMain();  // start's own work (the first readiness check)
        policy = *harness.server->policy;
    }

    // Asks through the server's policy, as a handshake would from its queue.
    Uuid ask(const std::string& name, const std::string& code) {
        Uuid id = Uuid::random();
        asked = device(name);
        policy.approvePairing(id, asked, code, [this, name](bool allow) { decisions.emplace_back(name, allow); });
        harness.runMain();
        return id;
    }

    ModelHarness harness;
    std::shared_ptr<HostModel> model;
    ServerPolicy policy;
    PeerInfo asked;  // the device that asked last
    std::vector<std::pair<std::string, bool>> decisions;
};

TEST_F(HostModelPairing, ASecondRequestDeclinesTheFirst) {
    int told = 0;
    auto token = model->observe(HostModel::Property::pairing, [&told] { ++told; });
    Uuid first = ask("Anna's iPhone", "123456");
    ASSERT_TRUE(model->pairing());
    EXPECT_EQ(model->pairing()->deviceName, "Anna's iPhone");
    EXPECT_EQ(model->pairing()->platform, DevicePlatform::iPhone);
    EXPECT_EQ(model->pairing()->code, "123456");
    EXPECT_TRUE(decisions.empty());

    Uuid second = ask("Ben's iPad", "654321");
    EXPECT_EQ(decisions, (std::vector<std::pair<std::string, bool>>{{"Anna's iPhone", false}}));
    EXPECT_EQ(model->pairing()->id, second);
    EXPECT_EQ(model->pairing()->code, "654321");
    EXPECT_EQ(harness.panel->shownDevices, (std::vector<std::string>{"Anna's iPhone", "Ben's iPad"}));
    EXPECT_EQ(harness.sound->plays, 2);
    EXPECT_EQ(told, 2);

    // The first device giving up, or a stale answer for it, changes nothing.
    policy.pairingAbandoned(first);
    harness.runMain();
    model->answerPairing(true, first);
    EXPECT_EQ(model->pairing()->id, second);
    EXPECT_EQ(decisions.size(), 1u);
    EXPECT_EQ(harness.panel->closes, 0);
}

TEST_F(HostModelPairing, AllowingDecidesOnceAndHidesThePanelOnceTheKeyIsStored) {
    Uuid id = ask("Anna's iPhone", "123456");
    model->answerPairing(true, id);
    EXPECT_EQ(decisions, (std::vector<std::pair<std::string, bool>>{{"Anna's iPhone", true}}));
    ASSERT_TRUE(model->pairing());
    EXPECT_EQ(model->pairing()->stage, HostModel::PairingRequest::Stage::storingKey);
    EXPECT_EQ(harness.panel->closes, 0) << "the panel waits for the key";

    model->answerPairing(true, id);
    model->answerPairing(false, id);
    EXPECT_EQ(decisions.size(), 1u);

    // The key is stored off the main actor, as the handshake does.
    std::thread([&] { EXPECT_TRUE(policy.issueKey(asked)); }).join();
    EXPECT_TRUE(model->pairing()) << "nothing runs before the main actor does";
    harness.runMain();
    EXPECT_FALSE(model->pairing());
    EXPECT_EQ(harness.panel->closes, 1);
}

TEST_F(HostModelPairing, AnsweringRefreshesTheListLater) {
    Uuid id = ask("Anna's iPhone", "123456");
    model->answerPairing(true, id);

    // The handshake stores the key on its own queue; the list follows 0.3 s later.
    harness.keyRing->addIssued("new-key", "Anna's iPhone");
    harness.scheduler->advance(std::chrono::milliseconds(299));
    harness.runMain();
    EXPECT_TRUE(model->pairedDevices().empty());
    harness.scheduler->advance(std::chrono::milliseconds(1));
    harness.runMain();
    ASSERT_EQ(model->pairedDevices().size(), 1u);
    EXPECT_EQ(model->pairedDevices()[0].keyID, "new-key");
}

// The key of an allowed device can't be stored: the panel stays and says why,
// until the owner closes it; the device giving up doesn't close it. A newer
// request, or a stale outcome, never mixes with it.
TEST_F(HostModelPairing, AKeyThatCantBeStoredShowsTheFailureAndItsCauseUntilTheOwnerClosesIt) {
    using Cause = PairingFailure::Cause;
    const std::vector<std::pair<int, Cause>> causes = {
        {ENOSPC, Cause::diskFull}, {EDQUOT, Cause::diskFull},   {EFBIG, Cause::diskFull}, {EROFS, Cause::readOnly},
        {EACCES, Cause::readOnly}, {EPERM, Cause::readOnly},    {EIO, Cause::other},      {0, Cause::other},
    };
    for (const auto& [code, cause] : causes) {
        SCOPED_TRACE(code);
        const int closesBefore = harness.panel->closes;
        Uuid id = ask("Anna's iPhone", "123456");
        model->answerPairing(true, id);
        harness.keyRing->failIssuing(Error{"The keychain couldn't store issued-keys.", code});
        EXPECT_FALSE(harness.storeKey(asked)) << "nothing handed out";
        ASSERT_TRUE(model->pairing());
        EXPECT_EQ(model->pairing()->stage, HostModel::PairingRequest::Stage::failed);
        EXPECT_EQ(model->pairing()->failure, PairingFailure{cause});
        EXPECT_EQ(harness.panel->closes, closesBefore);

        harness.giveUpPairing(*model, id);  // the device's connection closes after its rejection
        model->answerPairing(false, id);
        EXPECT_TRUE(model->pairing()) << "the owner hasn't seen it yet";
        model->closeFailedPairing(Uuid::random());
        EXPECT_TRUE(model->pairing());
        model->closeFailedPairing(id);
        EXPECT_FALSE(model->pairing());
        EXPECT_EQ(harness.panel->closes, closesBefore + 1);
        harness.keyRing->failIssuing(std::nullopt);
    }

    // An outcome for another device, or for a request the owner hasn't
    // answered, changes nothing; a waiting request can't be closed as failed.
    Uuid id = ask("Ben's iPad", "654321");
    harness.keyRing->failIssuing(makeError("full"));
    EXPECT_FALSE(harness.storeKey(asked));
    model->closeFailedPairing(id);
    ASSERT_TRUE(model->pairing());
    EXPECT_EQ(model->pairing()->stage, HostModel::PairingRequest::Stage::waiting);
    model->answerPairing(true, id);
    EXPECT_FALSE(harness.storeKey(device("Someone else")));
    EXPECT_EQ(model->pairing()->stage, HostModel::PairingRequest::Stage::storingKey);
}

TEST_F(HostModelPairing, DecliningStillRereadsTheList) {
    Uuid id = ask("Anna's iPhone", "123456");
    model->answerPairing(false, id);
    EXPECT_EQ(decisions, (std::vector<std::pair<std::string, bool>>{{"Anna's iPhone", false}}));
    harness.scheduler->advance(std::chrono::milliseconds(300));
    harness.runMain();
    EXPECT_TRUE(model->pairedDevices().empty());
}

TEST_F(HostModelPairing, AbandonWithdrawsOnlyTheMatchingRequest) {
    policy.pairingAbandoned(Uuid::random());
    harness.runMain();
    model->answerPairing(true, Uuid::random());
    EXPECT_FALSE(model->pairing());
    EXPECT_EQ(harness.panel->closes, 0);

    Uuid id = ask("Anna's iPhone", "123456");
    policy.pairingAbandoned(Uuid::random());
    harness.runMain();
    EXPECT_TRUE(model->pairing());
    policy.pairingAbandoned(id);
    harness.runMain();
    EXPECT_FALSE(model->pairing());
    EXPECT_EQ(harness.panel->closes, 1);
    EXPECT_TRUE(decisions.empty());
}

TEST_F(HostModelPairing, PolicyCallbacksFromAnotherThreadKeepTheirOrder) {
    Uuid id = Uuid::random();
    std::thread connection([&] {
        policy.approvePairing(id, device("Anna's iPhone"), "123456", [](bool) {});
        policy.pairingAbandoned(id);
    });
    connection.join();
    EXPECT_FALSE(model->pairing());  // nothing runs before the main actor does
    EXPECT_EQ(harness.runMain(), 2);
    EXPECT_FALSE(model->pairing());
    EXPECT_EQ(harness.panel->shownDevices.size(), 1u);
    EXPECT_EQ(harness.panel->closes, 1);
}

TEST_F(HostModelPairing, PairedCallbackRereadsTheKeyRing) {
    harness.keyRing->addIssued("key-1", "Anna's iPhone");
    harness.server->onPaired(device("whoever"));
    EXPECT_TRUE(model->pairedDevices().empty());
    harness.runMain();
    EXPECT_EQ(model->pairedDevices().size(), 1u);
}

TEST_F(HostModelPairing, IdentityAndKeysAreAnsweredWithoutTheMainActor) {
    PeerInfo me;
    std::thread connection([&] { me = policy.me(); });
    connection.join();
    EXPECT_EQ(me.deviceID, harness.facts->device);
    EXPECT_EQ(me.name, "Studio Mac");
    EXPECT_EQ(harness.runMain(), 0);
}

}  // namespace
}  // namespace vestrel::test
