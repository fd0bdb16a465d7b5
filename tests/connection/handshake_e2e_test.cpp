// A test viewer drives the host server over real loopback TCP: pairing by
// code, reconnecting with the issued key, sealed control frames both ways,
// and every rejection the handshake answers with.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/host_fixture.hpp"
#include "support/platform/recording_mdns_advertiser.hpp"

namespace vestrel::test {
namespace {

using Reason = Handshake::Reject::Reason;

// Runs the host server against a scripted viewer and checks both what the viewer receives and what
// the host reports. A viewer first pairs, which yields a key once the owner accepts, and then
// connects again with that key, which yields a channel on the host's side. Tests take the host's
// results from the inboxes for paired devices and channels, and answer pairing requests through
// the policy. Short waits that must come back empty show that nothing further happened. The
// rejection tests build on the same setup, with one table row for each faulty exchange.
class HandshakeE2E : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // The base class prepares its state first; the server is running before any test body
        // creates a viewer.
        startServer(advertiser);
    }
    // Only for messages that can be encoded, since the result is dereferenced without a check.
    Bytes control(const ControlMessage& message) { return *Wire::encode(message); }

    // A newly paired viewer connected with its issued key; the host's end of
    // the channel delivers into `incoming`. No viewer when that fails.
    std::unique_ptr<TestViewer> connectPairedViewer(Inbox<SecureChannel::Incoming>& incoming) {
        // Pairing and connecting use two viewers with one identity. The key belongs to the device
        // that paired, so a different identity would be turned away as unknown.
        auto pairing = pairNewViewer();
        if (!pairing.key) return nullptr;
        auto viewer = newViewer(pairing.identity);
        auto connected = viewer->connectWithKeys({pairing.keyID}, *pairing.key);
        EXPECT_TRUE(connected) << connected.error().message;
        auto channel = channels.wait();
        EXPECT_TRUE(channel);
        // The expectations above only record a failure, so this return keeps the empty results
        // from being dereferenced. Callers assert on the null viewer.
        if (!connected || !channel) return nullptr;
        // Kept by the fixture so that the host's end stays referenced after this function returns;
        // a test that needs it takes heldChannels.back().
        heldChannels.push_back(*channel);
        (*channel)->setReceiver([&incoming](SecureChannel::Incoming event, InboundTicket) { incoming.push(std::move(event)); });
        return viewer;
    }
};

TEST_F(HandshakeE2E, PairsByCodeThenConnectsWithTheIssuedKeyAndExchangesSealedFrames) {
    auto pairing = pairNewViewer();
    ASSERT_TRUE(pairing.key);
    // The host reports the paired device separately from the answer the viewer gets, so both are
    // checked against the same identity.
    auto device = paired.wait();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->deviceID, pairing.identity.deviceID);
    EXPECT_FALSE(channels.wait(std::chrono::milliseconds(100))) << "a pairing must not open a channel";

    auto viewer = newViewer(pairing.identity);
    // An identifier the host has never issued goes first in the list, so the host has to pass over
    // it and pick the second.
    auto unknown = QuinCrypto::keyID(SymmetricKey::random());
    auto connected = viewer->connectWithKeys({unknown, pairing.keyID}, *pairing.key);
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_EQ(viewer->chosenKeyID(), pairing.keyID) << "the first trusted identifier is chosen";

    auto channel = channels.wait();
    ASSERT_TRUE(channel);
    heldChannels.push_back(*channel);
    EXPECT_EQ((*channel)->keyID(), pairing.keyID);
    EXPECT_EQ((*channel)->peer().deviceID, pairing.identity.deviceID);

    // Frames sent before the receiver is set wait in the backlog, in order.
    viewer->sendControl(ControlMessage{ControlMessage::Ping{7}});
    viewer->sendControl(ControlMessage{ControlMessage::Ping{8}});
    // Created only after both pings were sent, so at least the sending precedes the receiver.
    Inbox<SecureChannel::Incoming> incoming;
    (*channel)->setReceiver([&](SecureChannel::Incoming event, InboundTicket) { incoming.push(std::move(event)); });
    for (std::uint64_t expected : {7u, 8u}) {
        auto event = incoming.wait();
        ASSERT_TRUE(event);
        auto* message = std::get_if<ControlMessage>(&*event);
        ASSERT_TRUE(message);
        auto* ping = message->as<ControlMessage::Ping>();
        ASSERT_TRUE(ping);
        EXPECT_EQ(ping->value, expected);
    }

    // Collects send completions, which arrive apart from the replies the viewer reads.
    Inbox<bool> sent;
    for (std::uint64_t n : {7u, 8u}) {
        (*channel)->send(Wire::Kind::control, control(ControlMessage{ControlMessage::Pong{n}}),
                         [&](bool ok) { sent.push(ok); });
    }
    for (std::uint64_t n : {7u, 8u}) {
        auto reply = viewer->readControl();
        ASSERT_TRUE(reply) << reply.error().message;
        auto* pong = reply->as<ControlMessage::Pong>();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->value, n);
        // Takes one completion for each pong, so both sends must have reported success.
        EXPECT_EQ(sent.wait(), std::optional<bool>(true));
    }

    // The viewer going away ends the channel once, without a reason.
    viewer->close();
    // Both pings were taken out above, so the next event has to be the close.
    auto end = incoming.wait();
    ASSERT_TRUE(end);
    auto* closed = std::get_if<SecureChannel::Closed>(&*end);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->reason);
    // A send on the closed connection completes with false.
    (*channel)->send(Wire::Kind::control, control(ControlMessage{ControlMessage::Pong{9}}),
                     [&](bool ok) { sent.push(ok); });
    EXPECT_EQ(sent.wait(), std::optional<bool>(false));
    EXPECT_TRUE(handshakesDrain());
}

// Bursts longer than the channel seals or opens in one turn arrive whole and
// in order both ways, and the end still comes last.
TEST_F(HandshakeE2E, LongBurstsArriveWholeAndInOrder) {
    Inbox<SecureChannel::Incoming> incoming;
    auto viewer = connectPairedViewer(incoming);
    ASSERT_TRUE(viewer);
    auto channel = heldChannels.back();
    // Numbering the messages from 0 to 999 lets a lost, repeated or reordered one show up at the
    // exact index where it happens.
    constexpr std::uint64_t burst = 1000;
    for (std::uint64_t n = 0; n < burst; ++n) {
        // Pings and pongs are sent alternately, so the channel has both directions to handle at
        // once.
        viewer->sendControl(ControlMessage{ControlMessage::Ping{n}});
        channel->send(Wire::Kind::control, control(ControlMessage{ControlMessage::Pong{n}}));
    }
    for (std::uint64_t n = 0; n < burst; ++n) {
        auto reply = viewer->readControl();
        ASSERT_TRUE(reply) << reply.error().message;
        auto* pong = reply->as<ControlMessage::Pong>();
        ASSERT_TRUE(pong && pong->value == n) << "pong " << n;
    }
    // The viewer leaves before the test has taken a single ping from the inbox. All 1,000 must
    // still come out ahead of the closing event.
    viewer->close();
    for (std::uint64_t n = 0; n < burst; ++n) {
        auto event = incoming.wait();
        ASSERT_TRUE(event) << "ping " << n;
        auto* message = std::get_if<ControlMessage>(&*event);
        // The event may be something other than a control message, such as an early close; the
        // null then fails the assertion with the ping's number.
        auto* ping = message ? message->as<ControlMessage::Ping>() : nullptr;
        ASSERT_TRUE(ping && ping->value == n) << "ping " << n;
    }
    auto end = incoming.wait();
    ASSERT_TRUE(end && std::holds_alternative<SecureChannel::Closed>(*end));
    // The close is the last event, so the inbox must stay empty after it.
    EXPECT_FALSE(incoming.wait(std::chrono::milliseconds(100)));
}

TEST_F(HandshakeE2E, AFrameThatFailsToOpenClosesTheChannel) {
    Inbox<SecureChannel::Incoming> incoming;
    auto viewer = connectPairedViewer(incoming);
    ASSERT_TRUE(viewer);

    // JSON that names no control message is dropped; the channel stays up.
    viewer->sendSealed(Wire::Kind::control, Wire::Bytes{'{', '}'});
    viewer->sendControl(ControlMessage{ControlMessage::Ping{1}});
    // Had the empty object been delivered as a fault, a close would arrive here first. Receiving a
    // control message shows that the channel survived it.
    auto first = incoming.wait();
    ASSERT_TRUE(first && std::holds_alternative<ControlMessage>(*first));

    viewer->sendFrame(Wire::Kind::control, Bytes(20, 0xAB));  // not sealed with the channel's key
    auto end = incoming.wait();
    ASSERT_TRUE(end);
    auto* closed = std::get_if<SecureChannel::Closed>(&*end);
    ASSERT_TRUE(closed);
    // The viewer's bad frame ends the channel, yet the receiver is told no reason, just as when
    // the viewer leaves by itself.
    EXPECT_FALSE(closed->reason);
    EXPECT_TRUE(viewer->waitForClose());
    EXPECT_FALSE(incoming.wait(std::chrono::milliseconds(100)));
}

TEST_F(HandshakeE2E, AViewersRejectionEndsTheChannelWithItsMessage) {
    Inbox<SecureChannel::Incoming> incoming;
    auto viewer = connectPairedViewer(incoming);
    ASSERT_TRUE(viewer);
    // On an open channel a rejection from the viewer is accepted and its text becomes the closing
    // reason. The same message during the handshake is answered with an internal error, as a row
    // of the table below shows.
    viewer->sendHandshake(Handshake{Handshake::Reject{Reason::busy, "Gone."}});
    auto end = incoming.wait();
    ASSERT_TRUE(end);
    auto* closed = std::get_if<SecureChannel::Closed>(&*end);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->reason, std::optional<std::string>("Gone."));
    EXPECT_TRUE(viewer->waitForClose());
    EXPECT_FALSE(incoming.wait(std::chrono::milliseconds(100)));
}

TEST_F(HandshakeE2E, ADeclineIsAnsweredAndLeavesTheConnectionOpenButTakesNothingMore) {
    auto viewer = newViewer();
    ASSERT_TRUE(viewer->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    // The two answers follow each other directly; were the second to count, the outcome below
    // would be accepted and carry a key.
    request->decide(false);
    request->decide(true);  // only the first answer counts
    auto outcome = viewer->finishPairing();
    ASSERT_TRUE(outcome) << outcome.error().message;
    // A decline is a normal pairing result with a message and no key identifier, not a rejection,
    // which is why the host leaves the connection open.
    EXPECT_FALSE(outcome->message.accepted);
    EXPECT_EQ(outcome->message.message, std::optional<std::string>("Test Mac declined the request."));
    EXPECT_FALSE(outcome->message.keyID);
    EXPECT_FALSE(viewer->waitForClose(std::chrono::milliseconds(200))) << "the device closes after a decline";
    EXPECT_TRUE(policy->issuedKeyIDs().empty());

    // Once the result is out, a further handshake message is a fault.
    viewer->sendHandshake(Handshake{Handshake::PairReveal{Bytes(32, 1), Bytes(32, 2)}});
    auto reject = viewer->readReject();
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->reason, Reason::internalError);
    EXPECT_TRUE(viewer->waitForClose());
    // Neither the ignored second answer nor the stray reveal may lead to a reported device.
    EXPECT_FALSE(paired.wait(std::chrono::milliseconds(100)));
}

TEST_F(HandshakeE2E, AViewerLeavingWhileTheOwnerDecidesWithdrawsTheRequest) {
    auto viewer = newViewer();
    ASSERT_TRUE(viewer->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    viewer->close();
    // Waiting for the withdrawal first makes the approval below certain to come late; otherwise
    // the two could race and a key might be issued.
    EXPECT_TRUE(policy->waitForAbandoned(request->requestID));
    request->decide(true);  // too late: nothing is issued or reported
    EXPECT_FALSE(paired.wait(std::chrono::milliseconds(200)));
    EXPECT_TRUE(policy->issuedKeyIDs().empty());
    EXPECT_TRUE(handshakesDrain());
}

// One row per fault: what the viewer sends, and the rejection it must get before the host closes.
struct Fault {
    // Also serves as the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Receives the policy too, because some faults need a key that the host already knows.
    std::function<void(TestViewer&, TestPolicy&)> send;
    Reason reason;
    const char* message;
};

class HandshakeRejections : public HandshakeE2E, public ::testing::WithParamInterface<Fault> {};

Bytes randomBytes(std::size_t count) { return QuinCrypto::randomBytes(count); }

// Builds a hello that is well formed apart from what the caller varies. The public key is freshly
// generated and the last field is 32 random bytes, so a rejection can be put down to the version
// or the key identifiers.
Handshake helloWith(const PeerInfo& client, std::int64_t version, std::vector<std::string> keyIDs) {
    return Handshake{Handshake::ClientHello{version, client, std::move(keyIDs),
                                            [] {
                                                auto key = QuinCrypto::EphemeralKey::generate().publicKey();
                                                return Bytes(key.begin(), key.end());
                                            }(),
                                            randomBytes(32)}};
}

// Version 1 is the one the host accepts here, so 0 is too old and 2 too new. The version rows also
// send no keys and still expect a version reason, so the version has to be judged before the keys:
// the same hello with version 1 gets unknownKey.
const Fault faults[] = {
    {"VersionTooOld", [](TestViewer& v, TestPolicy&) { v.sendHandshake(helloWith(v.identity, 0, {})); },
     Reason::versionTooOld, "Update Vestrel on this device to connect to Test Mac."},
    {"VersionTooNew", [](TestViewer& v, TestPolicy&) { v.sendHandshake(helloWith(v.identity, 2, {})); },
     Reason::versionTooNew, "Update Vestrel Host on Test Mac to connect."},
    {"PairingVersionTooNew",
     [](TestViewer& v, TestPolicy&) {
         // Pairing opens with a different message than connecting, so its version is tested
         // separately.
         v.sendHandshake(Handshake{Handshake::PairCommit{2, v.identity, randomBytes(32)}});
     },
     Reason::versionTooNew, "Update Vestrel Host on Test Mac to connect."},
    {"NoKeys", [](TestViewer& v, TestPolicy&) { v.sendHandshake(helloWith(v.identity, 1, {})); }, Reason::unknownKey,
     "Test Mac doesn't know this device yet."},
    {"UnknownKey",
     [](TestViewer& v, TestPolicy&) {
         v.sendHandshake(helloWith(v.identity, 1, {QuinCrypto::keyID(SymmetricKey::random())}));
     },
     Reason::unknownKey, "Test Mac doesn't know this device yet."},
    {"KeyIssuedToAnotherDevice",
     [](TestViewer& v, TestPolicy& p) {
         // The key is known to the policy but was issued to a random other device. The viewer gets
         // the same answer as for an unknown key, so it isn't told that the identifier exists.
         auto key = SymmetricKey::random();
         auto keyID = p.addIssuedKey(key, Uuid::random());
         v.sendHandshake(helloWith(v.identity, 1, {keyID}));
     },
     Reason::unknownKey, "Test Mac doesn't know this device yet."},
    {"FinishBeforeHello",
     [](TestViewer& v, TestPolicy&) { v.sendHandshake(Handshake{Handshake::ClientFinish{randomBytes(32)}}); },
     Reason::badProof, "This device couldn't prove it holds the key."},
    {"WrongProof",
     [](TestViewer& v, TestPolicy& p) {
         // The key is issued to this very viewer, so the hello is accepted and only the random
         // proof is wrong. The host's reply is read before the proof goes out, so that the next
         // message to read is the rejection.
         auto key = SymmetricKey::random();
         auto keyID = p.addIssuedKey(key, v.identity.deviceID);
         v.sendHandshake(helloWith(v.identity, 1, {keyID}));
         (void)v.readHandshake();
         v.sendHandshake(Handshake{Handshake::ClientFinish{randomBytes(32)}});
     },
     Reason::badProof, "This device couldn't prove it holds the key."},
    {"RevealBeforeCommit",
     [](TestViewer& v, TestPolicy&) {
         v.sendHandshake(Handshake{Handshake::PairReveal{randomBytes(32), randomBytes(32)}});
     },
     Reason::badProof, "The pairing exchange didn't check out."},
    {"RevealNotMatchingTheCommitment",
     [](TestViewer& v, TestPolicy&) {
         // The commitment is random bytes, so no reveal can match it. The commit alone is accepted
         // and answered; the fault appears only with the reveal.
         v.sendHandshake(Handshake{Handshake::PairCommit{1, v.identity, randomBytes(32)}});
         (void)v.readHandshake();
         v.sendHandshake(Handshake{Handshake::PairReveal{randomBytes(32), randomBytes(32)}});
     },
     Reason::badProof, "The pairing exchange didn't check out."},
    {"ShortEphemeralKey",
     [](TestViewer& v, TestPolicy&) {
         // One byte short of the 32 that the key needs. The commitment is computed over these same
         // bytes and therefore matches, which takes the exchange past that check and makes the
         // expected reason internalError, not badProof.
         Bytes ephemeral = randomBytes(31);
         Bytes nonce = randomBytes(32);
         auto commitment = QuinCrypto::commitment(ephemeral, nonce);
         v.sendHandshake(Handshake{Handshake::PairCommit{1, v.identity, Bytes(commitment.begin(), commitment.end())}});
         (void)v.readHandshake();
         v.sendHandshake(Handshake{Handshake::PairReveal{ephemeral, nonce}});
     },
     Reason::internalError, "Pairing failed."},
    {"SecondCommit",
     [](TestViewer& v, TestPolicy&) {
         // The first commit is valid and gets its answer; repeating the same kind of message is
         // what breaks the order.
         v.sendHandshake(Handshake{Handshake::PairCommit{1, v.identity, randomBytes(32)}});
         (void)v.readHandshake();
         v.sendHandshake(Handshake{Handshake::PairCommit{1, v.identity, randomBytes(32)}});
     },
     Reason::internalError, "Unexpected message."},
    {"ControlFrameDuringHandshake",
     [](TestViewer& v, TestPolicy&) { v.sendFrame(Wire::Kind::control, Bytes{'{', '}'}); }, Reason::internalError,
     "Unexpected message."},
    {"Undecodable", [](TestViewer& v, TestPolicy&) { v.sendFrame(Wire::Kind::handshake, Bytes{'[', ']'}); },
     Reason::internalError, "Unexpected message."},
    {"ViewersRejectDuringHandshake",
     [](TestViewer& v, TestPolicy&) { v.sendHandshake(Handshake{Handshake::Reject{Reason::busy, "No."}}); },
     Reason::internalError, "Unexpected message."},
};

TEST_P(HandshakeRejections, AnswersWithTheReasonAndCloses) {
    const Fault& fault = GetParam();
    // Each row gets a new connection, so no handshake state carries over from another fault.
    auto viewer = newViewer();
    fault.send(*viewer, *policy);
    auto reject = viewer->readReject();
    ASSERT_TRUE(reject) << "no rejection";
    EXPECT_EQ(reject->reason, fault.reason);
    EXPECT_EQ(reject->message, fault.message);
    EXPECT_TRUE(viewer->waitForClose()) << "the host closes after a rejection";
    // A rejected viewer must leave no trace on the host: neither a channel nor a paired device.
    EXPECT_FALSE(channels.wait(std::chrono::milliseconds(50)));
    // No extra time is needed, as the wait for the close and the one for a channel have already
    // passed.
    EXPECT_FALSE(paired.wait(std::chrono::milliseconds(0)));
}

// Uses the row's name in place of an index, so a failing test names its fault.
INSTANTIATE_TEST_SUITE_P(Faults, HandshakeRejections, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandshakeE2E, AnOversizedFrameBeforeTheChannelClosesTheConnection) {
    // The length bytes 0x00010001 are 65,536 + 1. The announced body is never sent, so a host that
    // waited for it would leave the connection open and fail the check below.
    auto viewer = newViewer();
    // A header announcing 65,537 bytes: nothing of it is read.
    viewer->sendBytes(Bytes{0x00, 0x01, 0x00, 0x01, 0x01});
    // Only the close is required here, not a rejection message before it.
    EXPECT_TRUE(viewer->waitForClose());
    EXPECT_TRUE(handshakesDrain());
}

TEST_F(HandshakeE2E, ARelayedConnectionGoesThroughTheSameHandshake) {
    // accept() takes connections that arrived another way; a TCP pair stands in for the relay here.
    boost::asio::io_context io;
    // Port 0 makes the system choose a free port, which the viewer then reads from the acceptor.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    // Connecting before accept() works on one thread because the system completes the TCP
    // connection while it waits in the listen queue.
    auto viewer = TestViewer::connect(acceptor.local_endpoint().port(), testViewerIdentity());
    ASSERT_TRUE(viewer);
    auto socket = acceptor.accept();
    server->accept(FramedConnection::stream(std::move(socket), "relay-viewer"));
    ASSERT_TRUE(viewer->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    request->decide(true);
    auto outcome = viewer->finishPairing();
    // Both the accepted outcome and the issued key are needed, and the host must then report the
    // device as it does for its own connections.
    ASSERT_TRUE(outcome && outcome->issued);
    EXPECT_TRUE(paired.wait());
}

TEST(HostServerPolicy, ConnectionsBeforeAPolicyAreClosedAtOnce) {
    // The server is put together by hand here, and no policy is given to it before the viewer
    // connects.
    HostServerOptions options{0};
    options.scheduler = std::make_shared<QueueScheduler>();
    auto server = HostServer::make(std::make_shared<RecordingMdnsAdvertiser>(), options);
    Inbox<HostServer::State> states;
    // Installed before the advertisement is set, so the state that carries the port can't be
    // missed.
    server->onState = [&](const HostServer::State& state) { states.push(state); };
    server->setAdvertisement(testAdvertisement(testMacIdentity()));
    std::uint16_t port = 0;
    // States other than ready are skipped. If none arrives in time, wait() returns empty, the loop
    // ends and the port stays 0, which the assertion below reports.
    while (auto state = states.wait()) {
        if (auto* ready = std::get_if<HostServer::Ready>(&*state)) {
            port = ready->port;
            break;
        }
    }
    ASSERT_NE(port, 0);
    auto viewer = TestViewer::connect(port, testViewerIdentity());
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->waitForClose());
    // The state callback writes to a local inbox that is destroyed before the server variable, so
    // the server is stopped while the inbox still exists.
    server->stopAndWait();
}

}  // namespace
}  // namespace vestrel::test
