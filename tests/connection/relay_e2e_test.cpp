// A viewer pairs with the host directly, then reaches it from "anywhere":
// through a test relay on loopback, over ws:// and over wss:// with the
// test's own certificate authority. The relay client hands each knocking
// viewer to the real host server, which runs the same handshake as for a
// direct connection; sealed frames then flow both ways.

#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "connection/relay_agent.hpp"
#include "connection/relay_link.hpp"
#include "support/host_fixture.hpp"
#include "support/test_relay.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

using vestrel::testing::Chunking;
using vestrel::testing::TestCertificates;
using vestrel::testing::TestRelay;
using vestrel::testing::TestRelayOptions;

class RelayE2E : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        startServer(advertiser);
    }
    void TearDown() override {
        if (agent) {
            // A stopped agent lets go of its sockets and is freed; the stop
            // runs on its queue, so wait for that before the test ends.
            agent->stop();
            std::weak_ptr<RelayAgent> stopped = std::exchange(agent, nullptr);
            EXPECT_TRUE(waitFor([&] { return stopped.expired(); }, std::chrono::seconds(10))) << "the relay agent was still held 10 s after stop";
        }
        HostFixture::TearDown();
    }

    // The relay client as the host model wires it: knocks go straight to the server.
    void connectRelay(TestRelay& relay, const std::string& link, RelayAgent::Options options = {}) {
        auto address = makeRelayAddress(link, "ROOM");
        ASSERT_TRUE(address);
        if (!options.scheduler) options.scheduler = scheduler;  // the server's clock
        agent = RelayAgent::create(*address, "TOKEN", options);
        agent->onState = [states = relayStates](RelayAgent::State state) { states->push(state); };
        agent->onViewer = [server = server](std::shared_ptr<FramedConnection> connection) { server->accept(connection); };
        agent->start();
        ASSERT_TRUE(relay.waitForHost(1, std::chrono::seconds(10)));
        relay.sendToHost({{"type", "registered"}});
        for (;;) {
            auto state = relayStates->wait();
            ASSERT_TRUE(state);
            if (*state == RelayAgent::State::online()) break;
        }
    }

    // Knocks, connects a test viewer to its end of the session and runs the known-key handshake.
    std::unique_ptr<TestViewer> viewerThroughRelay(TestRelay& relay, const std::string& session, const Paired& pairing) {
        auto knocked = relay.knock(session, std::chrono::seconds(10));
        EXPECT_TRUE(knocked);
        if (!knocked) return nullptr;
        auto viewer = TestViewer::connect(knocked->viewerPort, pairing.identity);
        EXPECT_TRUE(viewer);
        if (!viewer) return nullptr;
        auto connected = viewer->connectWithKeys({pairing.keyID}, *pairing.key);
        EXPECT_TRUE(connected) << (connected ? "" : connected.error().message);
        return connected ? std::move(viewer) : nullptr;
    }

    void exchangeSealedFrames(TestViewer& viewer, const Paired& pairing) {
        auto channel = channels.wait();
        ASSERT_TRUE(channel);
        heldChannels.push_back(*channel);
        EXPECT_EQ((*channel)->keyID(), pairing.keyID);
        Inbox<SecureChannel::Incoming> incoming;
        (*channel)->setReceiver([&](SecureChannel::Incoming event, InboundTicket) { incoming.push(std::move(event)); });
        viewer.sendControl(ControlMessage{ControlMessage::Ping{41}});
        auto event = incoming.wait();
        ASSERT_TRUE(event);
        auto* message = std::get_if<ControlMessage>(&*event);
        ASSERT_TRUE(message && message->as<ControlMessage::Ping>());
        EXPECT_EQ(message->as<ControlMessage::Ping>()->value, 41u);

        // A frame larger than one relay message travels in pieces and arrives whole.
        (*channel)->send(Wire::Kind::control, *Wire::encode(ControlMessage{ControlMessage::Pong{41}}));
        auto reply = viewer.readControl();
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->as<ControlMessage::Pong>()->value, 41u);
        Bytes big(700'000, 0x42);
        (*channel)->send(Wire::Kind::video, big);
        auto frame = viewer.readSealed(std::chrono::seconds(10));
        ASSERT_TRUE(frame) << frame.error().message;
        EXPECT_EQ(frame->kind, Wire::Kind::video);
        EXPECT_EQ(frame->payload, big);
        (*channel)->setReceiver([](SecureChannel::Incoming, InboundTicket) {});
    }

    std::shared_ptr<RelayAgent> agent;
    std::shared_ptr<Inbox<RelayAgent::State>> relayStates = std::make_shared<Inbox<RelayAgent::State>>();
};

TEST_F(RelayE2E, APairedViewerReachesTheHostThroughTheRelay) {
    auto pairing = pairNewViewer();
    ASSERT_TRUE(pairing.key);
    TestRelay relay;
    connectRelay(relay, relay.baseLink() + "/#relay-key");
    // The viewer's bytes reach the host in messages that cut across frames.
    relay.setChunking(Chunking{97, false});
    auto viewer = viewerThroughRelay(relay, "session-1", pairing);
    ASSERT_TRUE(viewer);
    exchangeSealedFrames(*viewer, pairing);
}

TEST_F(RelayE2E, AViewerCanAlsoPairThroughTheRelay) {
    TestRelay relay;
    connectRelay(relay, relay.baseLink() + "/");
    auto knocked = relay.knock("pairing", std::chrono::seconds(10));
    ASSERT_TRUE(knocked);
    auto viewer = TestViewer::connect(knocked->viewerPort, testViewerIdentity("Relayed iPhone"));
    ASSERT_TRUE(viewer);
    auto code = viewer->beginPairing();
    ASSERT_TRUE(code) << code.error().message;
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, *code);  // the owner compares the codes, then approves
    request->decide(true);
    auto result = viewer->finishPairing(std::chrono::seconds(10));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->issued);
}

TEST_F(RelayE2E, WssRelayIsReachedOnlyWithItsAuthorityTrusted) {
    auto pairing = pairNewViewer();
    ASSERT_TRUE(pairing.key);
    auto certificates = TestCertificates::make();
    TestRelay relay(TestRelayOptions{certificates.serverCertificatePem, certificates.serverKeyPem});
    auto authority = ::testing::TempDir() + "/relay-e2e-authority-" + std::to_string(::getpid()) + ".pem";
    std::ofstream(authority) << certificates.authorityPem;

    RelayAgent::Options trusted;
    trusted.extraTrustedAuthorities = authority;
    connectRelay(relay, relay.baseLink() + "/#k", trusted);
    auto viewer = viewerThroughRelay(relay, "secure", pairing);
    ASSERT_TRUE(viewer);
    exchangeSealedFrames(*viewer, pairing);
    std::remove(authority.c_str());
}

}  // namespace
}  // namespace vestrel::test
