// The host server with the key ring answering the handshake's key questions,
// as the host model wires it: a paired device's key is stored and opens a
// channel for that device only; the account key opens one for any of the
// owner's devices while the owner trusts them.

#include <gtest/gtest.h>

#include "connection/key_ring.hpp"
#include "support/host_fixture.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/platform/memory_keychain.hpp"

namespace vestrel::test {
namespace {

class KeyRingPolicyE2E : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        startServer(advertiser);
    }
    ServerPolicy serverPolicy() override {
        // The key ring answers the key lookup and the issuing, on the
        // connection's queue without a hop, as the host model wires it.
        ServerPolicy answered = policy->policy();
        answered.trustKey = [ring = keyRing](const std::string& keyID, const PeerInfo& client) {
            return ring->key(keyID, client);
        };
        answered.issueKey = [ring = keyRing](const PeerInfo& device) -> std::optional<IssuedKeyGrant> {
            auto issued = ring->issueKey(device);
            if (!issued) return std::nullopt;
            return IssuedKeyGrant{std::move(issued->keyID), std::move(issued->key)};
        };
        return answered;
    }
    // Connects a viewer with these keys; the rejection text when refused.
    std::optional<std::string> refusal(const PeerInfo& identity, const std::string& keyID, const SymmetricKey& key) {
        auto viewer = newViewer(identity);
        if (!viewer) return "no connection";
        auto connected = viewer->connectWithKeys({keyID}, key);
        if (connected) {
            if (auto channel = channels.wait()) heldChannels.push_back(*channel);
            return std::nullopt;
        }
        return connected.error().message;
    }

    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    MemoryCloudKeyValueStore cloud;
    TrustStore store{keychain, defaults, cloud};
    std::shared_ptr<KeyRing> keyRing = std::make_shared<KeyRing>(
        store, true, [] { return std::chrono::system_clock::now(); }, std::make_shared<QueueScheduler>());
};

TEST_F(KeyRingPolicyE2E, APairedDevicesStoredKeyOpensAChannelForThatDeviceOnly) {
    auto pairing = pairNewViewer();
    ASSERT_TRUE(pairing.key);
    ASSERT_TRUE(paired.wait());
    auto issued = keyRing->issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].keyID, pairing.keyID);
    EXPECT_EQ(issued[0].deviceID, pairing.identity.deviceID);
    EXPECT_EQ(store.loadIssuedKeys().size(), 1u) << "the issued key is stored";

    EXPECT_EQ(refusal(pairing.identity, pairing.keyID, *pairing.key), std::nullopt);
    ASSERT_EQ(heldChannels.size(), 1u);
    EXPECT_EQ(heldChannels[0]->keyID(), pairing.keyID);

    // Another device holding a copy of the key is a stranger.
    EXPECT_EQ(refusal(testViewerIdentity("Other iPad"), pairing.keyID, *pairing.key),
              "rejected: unknownKey: Test Mac doesn't know this device yet.");
}

TEST_F(KeyRingPolicyE2E, TheAccountKeyOpensAChannelForAnyDeviceWhileTheOwnerTrustsThem) {
    auto accountKey = store.accountKey();
    ASSERT_TRUE(accountKey);
    auto accountKeyID = keyRing->currentAccountKeyID();
    EXPECT_EQ(refusal(testViewerIdentity("Phone"), accountKeyID, *accountKey), std::nullopt);
    EXPECT_EQ(refusal(testViewerIdentity("Tablet"), accountKeyID, *accountKey), std::nullopt);

    keyRing->setTrustsAccount(false);
    EXPECT_EQ(refusal(testViewerIdentity("Phone"), accountKeyID, *accountKey),
              "rejected: unknownKey: Test Mac doesn't know this device yet.");
}

TEST_F(KeyRingPolicyE2E, PairingAgainReplacesTheDevicesEarlierKey) {
    auto first = pairNewViewer();
    ASSERT_TRUE(first.key);
    // The same device pairs again (a reinstalled viewer, say), from another
    // network: from the same address it would be asked to wait 10 s.
    auto viewer = newViewer(first.identity, "127.0.0.2");
    ASSERT_TRUE(viewer->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    request->decide(true);
    auto second = viewer->finishPairing();
    ASSERT_TRUE(second && second->issued);

    EXPECT_EQ(keyRing->issued().size(), 1u);
    EXPECT_EQ(refusal(first.identity, first.keyID, *first.key),
              "rejected: unknownKey: Test Mac doesn't know this device yet.");
    EXPECT_EQ(refusal(first.identity, second->issued->first, second->issued->second), std::nullopt);
}

}  // namespace
}  // namespace vestrel::test
