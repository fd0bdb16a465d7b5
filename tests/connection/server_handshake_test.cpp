// The handshake state machine on its own: both sides stepped in one test, with
// fixed ephemeral keys and nonces, so every message and key can be recomputed
// from the viewer's side and compared.

#include <gtest/gtest.h>

#include "connection/server_handshake.hpp"
#include "support/host_fixture.hpp"
#include "support/test_policy.hpp"
#include "wire/coders.hpp"

namespace vestrel::test {
namespace {

using Reason = Handshake::Reject::Reason;
using Step = ServerHandshake::Step;

// The default of 32 bytes serves for both raw private keys and nonces.
Bytes filled(std::uint8_t value, std::size_t count = 32) { return Bytes(count, value); }

// The same seed gives the same key pair, so a test can work out the host's public key from the
// seed alone.
QuinCrypto::EphemeralKey fixedKey(std::uint8_t seed) { return *QuinCrypto::EphemeralKey::fromRaw(filled(seed)); }

template <class Array>
Bytes bytesOf(const Array& array) {
    return Bytes(array.begin(), array.end());
}

// The host's randomness: keys and nonces made from a counter, so the first is
// the connection's and the next belong to a pairing request.
struct FixedRandomness {
    int keysMade = 0;
    int noncesMade = 0;
    // The first key has seed 0xA0, the next 0xA1; nonces count up from 0xB0 in the same way. The
    // lambdas hold this object's address, so it must outlive the machine that uses them, and a
    // second machine made from it carries on with the count.
    ServerHandshake::Randomness make() {
        return {[this] { return fixedKey(static_cast<std::uint8_t>(0xA0 + keysMade++)); },
                [this] { return filled(static_cast<std::uint8_t>(0xB0 + noncesMade++)); }};
    }
};

// The viewer's half, computed with the same vetted crypto helpers.
struct ViewerSide {
    PeerInfo identity = testViewerIdentity();
    QuinCrypto::EphemeralKey ephemeral = fixedKey(0x11);
    Bytes nonce = filled(0x22);

    Bytes ephemeralPublic() const { return bytesOf(ephemeral.publicKey()); }
    // The identifiers are sent in the order given, which the host's choice depends on. The version
    // can be raised to test its refusal.
    Bytes hello(std::vector<std::string> keyIDs, std::int64_t version = 1) const {
        return encode(Handshake::ClientHello{version, identity, std::move(keyIDs), ephemeralPublic(), nonce});
    }
    // Binds the viewer to its ephemeral key and nonce without showing them. They follow in
    // reveal(), after the host has sent its own in the challenge.
    Bytes commit() const {
        return encode(Handshake::PairCommit{1, identity, bytesOf(QuinCrypto::commitment(ephemeralPublic(), nonce))});
    }
    Bytes reveal() const { return encode(Handshake::PairReveal{ephemeralPublic(), nonce}); }
    // Every input must match what the host used, or the proofs and keys made from the result will
    // differ. The road is one of them, so a known-key handshake and a pairing each need their own
    // transcript.
    QuinCrypto::Digest transcript(QuinCrypto::Road road, const Uuid& macID, ByteView macEphemeral,
                                  ByteView macNonce) const {
        return QuinCrypto::transcript(road, identity.deviceID, macID, ephemeralPublic(), macEphemeral, nonce,
                                      macNonce);
    }
    static Bytes encode(Handshake message) { return *Wire::encode(message); }
};

// Returns an empty message after a failed expectation, since gtest's ASSERT macros can't be used
// in a function that returns a value. The caller carries on and fails at its own checks.
Handshake decoded(const Bytes& payload) {
    auto message = Wire::decode<Handshake>(payload);
    EXPECT_TRUE(message);
    return message ? *message : Handshake{};
}

// The only reply of a step, decoded as the expected message.
template <class Message>
Message onlyReply(const Step& step) {
    EXPECT_EQ(step.replies.size(), 1u);
    if (step.replies.size() != 1) return Message{};
    auto message = decoded(step.replies.front());
    auto* typed = message.as<Message>();
    EXPECT_TRUE(typed) << "got " << message.caseName();
    return typed ? *typed : Message{};
}

// Fits a rejection that also ends the handshake, with the outcome in the same step. A rejection
// that comes after the outcome was reported has none and must be checked by hand. A failed ASSERT
// leaves only this helper, not the test that called it.
void expectRejected(const Step& step, Reason reason, const std::string& text) {
    auto reject = onlyReply<Handshake::Reject>(step);
    EXPECT_EQ(reject.reason, reason);
    EXPECT_EQ(reject.message, text);
    EXPECT_TRUE(step.closeAfterSending);
    ASSERT_TRUE(step.outcome);
    EXPECT_TRUE(std::holds_alternative<ServerHandshake::Ended>(*step.outcome));
}

void expectNothing(const Step& step) {
    EXPECT_TRUE(step.replies.empty());
    EXPECT_FALSE(step.closeAfterSending);
    EXPECT_FALSE(step.outcome);
    EXPECT_FALSE(step.askOwner);
    EXPECT_FALSE(step.issueKeyFor);
    EXPECT_FALSE(step.abandonPairing);
}

class ServerHandshakeTest : public ::testing::Test {
protected:
    ServerHandshakeTest() : policy(testMacIdentity()) {}

    // Made on first use and then kept for the whole test, so keys added to the policy beforehand
    // are in place when the machine is built.
    ServerHandshake& machine() {
        if (!machine_) machine_.emplace(policy.policy(), randomness.make());
        return *machine_;
    }
    Step frame(const Bytes& payload) { return machine().receiveFrame(Wire::Kind::handshake, payload); }

    // Runs the pairing road up to the owner's question; returns the viewer's pairing key.
    SymmetricKey pairUntilAsked(ServerHandshake::OwnerQuestion* asked = nullptr) {
        auto challenge = onlyReply<Handshake::PairChallenge>(frame(viewer.commit()));
        auto step = frame(viewer.reveal());
        EXPECT_TRUE(step.replies.empty());
        EXPECT_TRUE(step.askOwner);
        auto transcript =
            viewer.transcript(QuinCrypto::Road::pairing, policy.me.deviceID, challenge.ephemeral, challenge.nonce);
        auto key = QuinCrypto::pairingKey(viewer.ephemeral, challenge.ephemeral, bytesOf(transcript));
        EXPECT_TRUE(key);
        // Copied only if there is a question: the EXPECT above records a failure but doesn't stop
        // the helper.
        if (asked && step.askOwner) *asked = *step.askOwner;
        return *key;
    }

    TestPolicy policy;
    FixedRandomness randomness;
    ViewerSide viewer;

private:
    // Declared last and so destroyed first, while the randomness its lambdas point to still
    // exists.
    std::optional<ServerHandshake> machine_;
};

TEST_F(ServerHandshakeTest, KnownKeyRoadYieldsTheViewersChannelKeysAndSendsOnlyTheServerHello) {
    auto key = SymmetricKey::random();
    auto keyID = policy.addIssuedKey(key, viewer.identity.deviceID);

    auto hello = onlyReply<Handshake::ServerHello>(frame(viewer.hello({keyID})));
    EXPECT_EQ(hello.version, 1);
    EXPECT_EQ(hello.keyID, keyID);
    EXPECT_EQ(hello.server, policy.me);
    EXPECT_EQ(hello.ephemeral, bytesOf(fixedKey(0xA0).publicKey()));
    EXPECT_EQ(hello.nonce, filled(0xB0));
    auto transcript = viewer.transcript(QuinCrypto::Road::knownKey, policy.me.deviceID, hello.ephemeral, hello.nonce);
    // The role goes into the proof: the host proves as mac and the viewer as viewer, so sending
    // the host's own proof back would not serve as the finish.
    EXPECT_TRUE(QuinCrypto::verifyProof(hello.proof, key, QuinCrypto::Role::mac, bytesOf(transcript)));

    auto proof = QuinCrypto::proof(key, QuinCrypto::Role::viewer, bytesOf(transcript));
    auto step = frame(ViewerSide::encode(Handshake::ClientFinish{bytesOf(proof)}));
    EXPECT_TRUE(step.replies.empty());
    EXPECT_FALSE(step.closeAfterSending);
    ASSERT_TRUE(step.outcome);
    auto* opened = std::get_if<ServerHandshake::ChannelOpened>(&*step.outcome);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->peer, viewer.identity);
    EXPECT_EQ(opened->keyID, keyID);
    // Derived from the viewer's private key and the host's public one, the reverse of what the
    // host holds. Equal results show that both sides reach the same pair of keys, one for each
    // direction.
    auto viewersKeys = QuinCrypto::channelKeys(viewer.ephemeral, hello.ephemeral, key, bytesOf(transcript));
    ASSERT_TRUE(viewersKeys);
    EXPECT_TRUE(opened->keys.macToViewer == viewersKeys->macToViewer);
    EXPECT_TRUE(opened->keys.viewerToMac == viewersKeys->viewerToMac);
    EXPECT_FALSE(opened->keys.macToViewer == opened->keys.viewerToMac);

    // The channel owns the connection now; the machine reports nothing more.
    expectNothing(frame(viewer.hello({keyID})));
    expectNothing(machine().connectionClosed());
}

TEST_F(ServerHandshakeTest, TheFirstTrustedIdentifierIsChosenAndLaterOnesAreNotLookedUp) {
    auto first = policy.addIssuedKey(SymmetricKey::random(), viewer.identity.deviceID);
    auto second = policy.addIssuedKey(SymmetricKey::random(), viewer.identity.deviceID);
    std::vector<std::string> looked;
    ServerPolicy counting = policy.policy();
    // The capture copies the original function before the assignment replaces it; a wrapper that
    // looked up counting.trustKey when called would call itself without end.
    counting.trustKey = [&, inner = counting.trustKey](const std::string& keyID, const PeerInfo& client) {
        looked.push_back(keyID);
        return inner(keyID, client);
    };
    ServerHandshake machine(counting, randomness.make());
    auto unknown = QuinCrypto::keyID(SymmetricKey::random());
    // The unknown identifier is turned down, the second is trusted and the search stops there. The
    // viewer's order decides, not the order in which the keys were issued.
    auto hello = onlyReply<Handshake::ServerHello>(
        machine.receiveFrame(Wire::Kind::handshake, viewer.hello({unknown, second, first})));
    EXPECT_EQ(hello.keyID, second);
    EXPECT_EQ(looked, (std::vector<std::string>{unknown, second}));
}

TEST_F(ServerHandshakeTest, ALaterHelloReplacesTheEarlierOne) {
    auto oldKey = SymmetricKey::random();
    auto newKey = SymmetricKey::random();
    auto oldID = policy.addIssuedKey(oldKey, viewer.identity.deviceID);
    auto newID = policy.addIssuedKey(newKey, viewer.identity.deviceID);
    auto first = onlyReply<Handshake::ServerHello>(frame(viewer.hello({oldID})));
    onlyReply<Handshake::ServerHello>(frame(viewer.hello({newID})));
    // A finish proving the first hello's key no longer counts.
    auto transcript = viewer.transcript(QuinCrypto::Road::knownKey, policy.me.deviceID, first.ephemeral, first.nonce);
    // This is a correct proof for the first hello. The viewer's ephemeral key and nonce are the
    // same in both hellos; the identifier offered, and with it the key to be proved, has changed.
    auto stale = QuinCrypto::proof(oldKey, QuinCrypto::Role::viewer, bytesOf(transcript));
    expectRejected(frame(ViewerSide::encode(Handshake::ClientFinish{bytesOf(stale)})), Reason::badProof,
                   "This device couldn't prove it holds the key.");
}

TEST_F(ServerHandshakeTest, APairingRequestGetsAFreshEphemeralKeyAndNonceOfItsOwn) {
    auto key = SymmetricKey::random();
    auto keyID = policy.addIssuedKey(key, viewer.identity.deviceID);
    auto hello = onlyReply<Handshake::ServerHello>(frame(viewer.hello({keyID})));
    // The hello before it used up key 0xA0 and nonce 0xB0, so the challenge must carry 0xA1 and
    // 0xB1. Taking the commit on the same connection also shows that an unfinished hello doesn't
    // block pairing.
    auto challenge = onlyReply<Handshake::PairChallenge>(frame(viewer.commit()));
    EXPECT_EQ(challenge.server, policy.me);
    EXPECT_NE(challenge.ephemeral, hello.ephemeral);
    EXPECT_NE(challenge.nonce, hello.nonce);
    EXPECT_EQ(challenge.ephemeral, bytesOf(fixedKey(0xA1).publicKey()));
    EXPECT_EQ(challenge.nonce, filled(0xB1));
}

TEST_F(ServerHandshakeTest, AnApprovedPairingSendsTheIssuedKeySealedForTheViewerAndNothingMoreIsTaken) {
    ServerHandshake::OwnerQuestion asked;
    auto pairingKey = pairUntilAsked(&asked);
    EXPECT_EQ(asked.requestID, machine().requestID());
    EXPECT_EQ(asked.device, viewer.identity);
    // The code comes from the pairing key, which both sides derive, so the viewer can show the
    // same one without it being sent.
    EXPECT_EQ(asked.code, QuinCrypto::pairingCode(pairingKey));
    EXPECT_TRUE(machine().awaitingOwner());

    // The approval asks for the key to be issued; storing it is not the machine's to wait for.
    auto decided = machine().ownerDecided(true);
    EXPECT_TRUE(decided.replies.empty());
    EXPECT_FALSE(decided.outcome);
    ASSERT_TRUE(decided.issueKeyFor);
    EXPECT_EQ(*decided.issueKeyFor, viewer.identity);
    EXPECT_TRUE(machine().issuingKey());
    EXPECT_TRUE(policy.issuedKeyIDs().empty());

    // The test plays the machine's caller here: it has the policy issue the key, then hands the
    // result back. Only this second step produces the reply and the outcome.
    auto step = machine().keyIssued(policy.policy().issueKey(viewer.identity));
    auto result = onlyReply<Handshake::PairResult>(step);
    EXPECT_FALSE(step.closeAfterSending);  // the device closes
    ASSERT_TRUE(step.outcome);
    auto* paired = std::get_if<ServerHandshake::Paired>(&*step.outcome);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->device, viewer.identity);
    EXPECT_TRUE(result.accepted);
    ASSERT_TRUE(result.keyID && result.sealedKey);
    EXPECT_EQ(result.sealedKey->size(), QuinCrypto::wrappedKeySize);
    EXPECT_FALSE(result.message);
    // The viewer opens the sealed key with the pairing key it derived itself. The identifier is
    // then recomputed from the opened key, which ties the two fields of the result together.
    auto issued = QuinCrypto::unwrapKey(*result.sealedKey, pairingKey);
    ASSERT_TRUE(issued);
    EXPECT_EQ(QuinCrypto::keyID(*issued), *result.keyID);
    EXPECT_EQ(policy.issuedKeyIDs(), std::vector<std::string>{*result.keyID});

    // Only the first answer counts; after the result every handshake message is a fault.
    expectNothing(machine().ownerDecided(true));
    expectNothing(machine().keyIssued(std::nullopt));
    EXPECT_EQ(policy.issuedKeyIDs().size(), 1u);
    auto late = frame(viewer.reveal());
    auto reject = onlyReply<Handshake::Reject>(late);
    EXPECT_EQ(reject.reason, Reason::internalError);
    EXPECT_TRUE(late.closeAfterSending);
    EXPECT_FALSE(late.outcome);  // paired was the result
}

TEST_F(ServerHandshakeTest, ADeclineIsAnsweredWithTheOwnersNameAndLeavesTheConnectionOpen) {
    pairUntilAsked();
    // A decline takes a single step, with no key to issue in between: the result and the Ended
    // outcome come at once. Ended speaks of the handshake, not of the socket, which stays open.
    auto step = machine().ownerDecided(false);
    auto result = onlyReply<Handshake::PairResult>(step);
    EXPECT_FALSE(result.accepted);
    EXPECT_FALSE(result.keyID);
    EXPECT_FALSE(result.sealedKey);
    EXPECT_EQ(result.message, "Test Mac declined the request.");
    EXPECT_FALSE(step.closeAfterSending);
    ASSERT_TRUE(step.outcome);
    EXPECT_TRUE(std::holds_alternative<ServerHandshake::Ended>(*step.outcome));
    EXPECT_TRUE(policy.issuedKeyIDs().empty());
}

TEST_F(ServerHandshakeTest, AKeyThatCantBeStoredFailsThePairingAndClosesTheConnection) {
    pairUntilAsked();
    ASSERT_TRUE(machine().ownerDecided(true).issueKeyFor);
    // An empty optional is how the caller reports that no key could be stored. The viewer gets a
    // Reject here, not a PairResult as after a decline.
    expectRejected(machine().keyIssued(std::nullopt), Reason::internalError, "Pairing failed.");
    expectNothing(machine().keyIssued(std::nullopt));
}

TEST_F(ServerHandshakeTest, WhileTheKeyIsIssuedTheViewerOnlyWaitsAndAClosedConnectionDropsTheResult) {
    {
        SCOPED_TRACE("closed while the key is stored");
        pairUntilAsked();
        ASSERT_TRUE(machine().ownerDecided(true).issueKeyFor);
        auto closed = machine().connectionClosed();
        EXPECT_FALSE(closed.abandonPairing);  // the owner has answered: nothing to withdraw
        ASSERT_TRUE(closed.outcome);
        EXPECT_TRUE(std::holds_alternative<ServerHandshake::Ended>(*closed.outcome));
        EXPECT_FALSE(machine().issuingKey());
        // The key turns up after the close, when there is no viewer left to send it to, so the
        // step must be empty.
        expectNothing(machine().keyIssued(policy.policy().issueKey(viewer.identity)));
    }
    {
        SCOPED_TRACE("a frame while the key is stored");
        // A second machine is needed because the first one has ended. It shares the fixture's
        // counters and so gets later keys and nonces, which doesn't matter as none are compared
        // here.
        ServerHandshake other(policy.policy(), randomness.make());
        other.receiveFrame(Wire::Kind::handshake, viewer.commit());
        ASSERT_TRUE(other.receiveFrame(Wire::Kind::handshake, viewer.reveal()).askOwner);
        ASSERT_TRUE(other.ownerDecided(true).issueKeyFor);
        // Even a hello is a fault at this point, whereas one that arrives while the owner is still
        // deciding is answered as usual. The key that comes afterwards is dropped, since the
        // rejection was already the outcome.
        expectRejected(other.receiveFrame(Wire::Kind::handshake, viewer.hello({"aaaaaaaaaaaaaaaaaaaaaaaa"})),
                       Reason::internalError, "Unexpected message.");
        expectNothing(other.keyIssued(policy.policy().issueKey(viewer.identity)));
    }
}

TEST_F(ServerHandshakeTest, ClosingWhileTheOwnerDecidesWithdrawsTheRequestAndALaterAnswerDoesNothing) {
    pairUntilAsked();
    auto step = machine().connectionClosed();
    // The owner's question is still open, so abandonPairing tells the caller to take it back. Once
    // the owner has answered, a close leaves the flag unset.
    EXPECT_TRUE(step.abandonPairing);
    ASSERT_TRUE(step.outcome);
    EXPECT_TRUE(std::holds_alternative<ServerHandshake::Ended>(*step.outcome));
    EXPECT_FALSE(machine().awaitingOwner());
    expectNothing(machine().ownerDecided(true));
    EXPECT_TRUE(policy.issuedKeyIDs().empty());
}

TEST_F(ServerHandshakeTest, AKnownKeySuccessWithdrawsAnOpenPairingRequest) {
    auto key = SymmetricKey::random();
    auto keyID = policy.addIssuedKey(key, viewer.identity.deviceID);
    pairUntilAsked();
    // The pairing request stays open through the hello and its reply; it is the finish that
    // settles the connection and withdraws it.
    auto hello = onlyReply<Handshake::ServerHello>(frame(viewer.hello({keyID})));
    auto transcript = viewer.transcript(QuinCrypto::Road::knownKey, policy.me.deviceID, hello.ephemeral, hello.nonce);
    auto proof = QuinCrypto::proof(key, QuinCrypto::Role::viewer, bytesOf(transcript));
    auto step = frame(ViewerSide::encode(Handshake::ClientFinish{bytesOf(proof)}));
    // One step carries both the withdrawal and the opened channel, so a caller has to handle the
    // flag as well as the outcome.
    EXPECT_TRUE(step.abandonPairing);
    ASSERT_TRUE(step.outcome);
    EXPECT_TRUE(std::holds_alternative<ServerHandshake::ChannelOpened>(*step.outcome));
    expectNothing(machine().ownerDecided(true));
    // Only the key added at the start is listed: the late approval issued nothing.
    EXPECT_EQ(policy.issuedKeyIDs(), std::vector<std::string>{keyID});
}

TEST_F(ServerHandshakeTest, ASecondRevealOnOneConnectionIsAFault) {
    pairUntilAsked();
    auto step = frame(viewer.reveal());
    expectRejected(step, Reason::internalError, "Unexpected message.");
    // The open request goes with the connection, once it closes.
    auto closed = machine().connectionClosed();
    EXPECT_TRUE(closed.abandonPairing);
    EXPECT_FALSE(closed.outcome);  // reported once, with the rejection
}

TEST_F(ServerHandshakeTest, AfterARejectionFramesAreIgnoredAndTheResultIsReportedOnce) {
    // The hello offers version 2 and no identifiers at all; the answer is about the version.
    expectRejected(frame(viewer.hello({}, 2)), Reason::versionTooNew, "Update Vestrel Host on Test Mac to connect.");
    expectNothing(frame(viewer.commit()));
    // Frames of another kind are ignored as well, not answered with a second rejection.
    expectNothing(machine().receiveFrame(Wire::Kind::control, Bytes{'{', '}'}));
    expectNothing(machine().connectionClosed());
}

}  // namespace
}  // namespace vestrel::test
