// A pairing's key is handed out only once it is stored, over real sockets: a
// keychain that fails ends the pairing with "Pairing failed." and leaves the
// device's earlier key working, and the time the key takes to store is the
// owner's time, never the stranger's.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "connection/key_ring.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/host_fixture.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/platform/memory_keychain.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;
using Reason = Handshake::Reject::Reason;

class PairingKeyStoreE2E : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        HostServerOptions options{0};
        options.scheduler = clock;
        startServer(advertiser, options);
    }
    ServerPolicy serverPolicy() override {
        ServerPolicy answered = policy->policy();
        answered.trustKey = [this](const std::string& keyID, const PeerInfo& client) {
            return keyRing->key(keyID, client);
        };
        answered.issueKey = [this](const PeerInfo& device) -> std::optional<IssuedKeyGrant> {
            issuing = true;
            if (holdIssue) holdIssue->wait();
            auto issued = keyRing->issueKey(device);
            if (!issued) return std::nullopt;
            return IssuedKeyGrant{issued->keyID, issued->key};
        };
        return answered;
    }

    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    MemoryCloudKeyValueStore cloud;
    TrustStore store{keychain, defaults, cloud};
    std::shared_ptr<KeyRing> keyRing =
        std::make_shared<KeyRing>(store, true, [c = clock] { return c->wallNow(); }, clock);
    std::atomic<bool> issuing = false;
    std::optional<std::shared_future<void>> holdIssue;
};

TEST_F(PairingKeyStoreE2E, AKeyThatCantBeStoredFailsThePairingAndTheEarlierKeyStillWorks) {
    auto first = pairNewViewer();
    ASSERT_TRUE(first.key);
    ASSERT_TRUE(paired.wait());
    const auto before = keyRing->issued();

    // The same device pairs again, past the wait between two requests from one
    // address, while the keychain can't store anything.
    clock->advance(11s);
    keychain.forceStatus(KeychainScope::deviceOnly, KeychainStatus::ioError);
    auto again = newViewer(first.identity);
    ASSERT_TRUE(again->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    request->decide(true);
    auto reject = again->readReject();
    ASSERT_TRUE(reject) << "the viewer must not believe it is paired";
    EXPECT_EQ(reject->reason, Reason::internalError);
    EXPECT_EQ(reject->message, "Pairing failed.");
    EXPECT_TRUE(again->waitForClose());
    EXPECT_FALSE(paired.wait(200ms)) << "no paired outcome";
    EXPECT_EQ(keyRing->issued(), before);

    // Nothing lost: the earlier key still opens a channel, now and after a restart.
    keychain.forceStatus(KeychainScope::deviceOnly, std::nullopt);
    auto viewer = newViewer(first.identity);
    ASSERT_TRUE(viewer->connectWithKeys({first.keyID}, *first.key));
    EXPECT_TRUE(channels.wait());
    const auto stored = store.loadIssuedKeys();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].keyID, first.keyID);
}

TEST_F(PairingKeyStoreE2E, WhileTheKeyIsStoredTheStrangerStillWaitsForTheOwner) {
    std::promise<void> release;
    holdIssue = release.get_future().share();
    auto viewer = newViewer();
    ASSERT_TRUE(viewer->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    request->decide(true);
    ASSERT_TRUE(waitFor([&] { return issuing.load(); }));

    // A slow disk is not the viewer's silence: past both stranger limits, it stays.
    clock->advance(60s);
    EXPECT_FALSE(viewer->waitForClose(0ms));
    release.set_value();
    auto result = viewer->finishPairing();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->issued);
    EXPECT_EQ(keyRing->issued().size(), 1u);
}

}  // namespace
}  // namespace vestrel::test
