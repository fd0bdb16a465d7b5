#pragma once
// A HostServer on a free loopback port with a test policy, recording what it
// reports: the starting point of the end-to-end tests.

#include <gtest/gtest.h>

#include <memory>

#include "connection/host_server.hpp"
#include "support/inbox.hpp"
#include "support/platform/recording_mdns_advertiser.hpp"
#include "support/test_policy.hpp"
#include "support/test_viewer.hpp"

namespace vestrel::test {

PeerInfo testMacIdentity();
MacAdvertisement testAdvertisement(const PeerInfo& mac);

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the server with this advertiser and waits until it listens; it
    // runs on the fixture's scheduler unless the options name another.
    void startServer(std::shared_ptr<MdnsAdvertiser> advertiser, HostServerOptions options = {0});
    // The policy the server gets: the test policy's, unless a fixture changes it.
    virtual ServerPolicy serverPolicy() { return policy->policy(); }
    // A viewer connected from `from` (a loopback address) when given.
    std::unique_ptr<TestViewer> newViewer(PeerInfo identity = testViewerIdentity(), const std::string& from = "");
    // Pairs a new viewer with the owner approving; returns its identity, key identifier and key.
    struct Paired {
        PeerInfo identity;
        std::string keyID;
        std::optional<SymmetricKey> key;
    };
    Paired pairNewViewer();
    int pairings = 0;  // how many pairNewViewer made, for each one's own address
    // True once the server's table of running handshakes is empty (its
    // removals reach the server's queue a moment after the result).
    bool handshakesDrain(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    std::unique_ptr<TestPolicy> policy;
    std::shared_ptr<RecordingMdnsAdvertiser> advertiser = std::make_shared<RecordingMdnsAdvertiser>();
    // The one clock of the fixture's components (real time).
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QueueScheduler>();
    std::shared_ptr<HostServer> server;
    std::uint16_t port = 0;
    Inbox<HostServer::State> states;
    std::vector<HostServer::State> statesUntilReady;  // what startServer saw, the ready state last
    Inbox<std::shared_ptr<SecureChannel>> channels;
    Inbox<PeerInfo> paired;
    std::vector<std::shared_ptr<SecureChannel>> heldChannels;
};

}  // namespace vestrel::test
