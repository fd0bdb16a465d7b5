#pragma once
// ServerHandshake: this computer's side of the handshake and of six-digit
// pairing, as a state machine without a transport. It takes the viewer's
// frames one at a time (and the owner's answer, and the end of the connection)
// and returns a Step: the handshake messages to send, whether to close once
// they are sent, and at most once over its life, the outcome. The connection
// layer (HandshakeDriver) only moves bytes and carries out the steps.
//
// Both roads:
//  - known key: clientHello → serverHello → clientFinish; the outcome is the
//    pair of channel keys. Nothing is sent on success.
//  - pairing: pairCommit → pairChallenge → pairReveal → (owner decides) →
//    (key issued) → pairResult. A pairing never opens a channel. Issuing the
//    key stores it, which waits for the disk: the step asks for it as an
//    action (issueKeyFor) and the driver feeds the result back (keyIssued),
//    so no step of the machine waits. A key that can't be stored ends the
//    pairing with a reject (internalError, "Pairing failed.").
// One pairing attempt per connection, with an ephemeral key and nonce of its
// own; a second commit or reveal, and any handshake message after the pairing
// result, is a protocol fault. Every fault is answered with a reject, after
// which the connection closes.
//
// Not thread-safe: the driver calls it on its connection's queue only. The
// policy's me and trustKey are called synchronously from within; issueKey
// never is (the driver calls it).

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connection/quin_crypto.hpp"
#include "connection/server_policy.hpp"
#include "wire/handshake.hpp"
#include "wire/kind.hpp"

namespace vestrel {

class ServerHandshake {
public:
    // The only protocol version this computer speaks.
    static constexpr std::int64_t protocolVersion = 1;

    // Where the ephemeral keys and nonces come from; tests fix them.
    struct Randomness {
        std::function<QuinCrypto::EphemeralKey()> ephemeral;
        std::function<Bytes()> nonce;  // QuinCrypto::nonceSize bytes
        static Randomness system();
    };

    struct ChannelOpened {
        PeerInfo peer;
        std::string keyID;
        QuinCrypto::ChannelKeys keys;
    };
    struct Paired {
        PeerInfo device;
    };
    struct Ended {};
    using Outcome = std::variant<ChannelOpened, Paired, Ended>;

    struct OwnerQuestion {
        Uuid requestID;
        PeerInfo device;
        std::string code;
    };

    struct Step {
        std::vector<Bytes> replies;  // handshake payloads, to send in this order
        bool closeAfterSending = false;
        std::optional<Outcome> outcome;
        std::optional<OwnerQuestion> askOwner;
        // Issue (and store) a key for this device, then call keyIssued.
        std::optional<PeerInfo> issueKeyFor;
        bool abandonPairing = false;  // withdraw the open pairing request (requestID())
    };

    explicit ServerHandshake(ServerPolicy policy, Randomness randomness = Randomness::system());

    Step receiveFrame(Wire::Kind kind, ByteView payload);
    Step connectionClosed();
    Step ownerDecided(bool approved);
    // The pairing request came too soon after another from the same place:
    // it is refused without reaching the owner (a pairing result, accepted
    // false, asking to try again shortly).
    Step refuseTooSoon();
    // The result of the issueKeyFor action: none when the key couldn't be stored.
    Step keyIssued(std::optional<IssuedKeyGrant> grant);

    // Names this connection's pairing request towards the owner.
    const Uuid& requestID() const { return requestID_; }
    bool awaitingOwner() const { return awaitingOwner_; }
    // The owner approved and the key is being issued.
    bool issuingKey() const { return issuingKey_; }
    // A serverHello answered the viewer's hello, and its finish is awaited.
    bool helloAnswered() const { return pending_.has_value() && !finished_; }

private:
    struct Pending {
        PeerInfo client;
        std::string keyID;
        SymmetricKey key;
        QuinCrypto::Digest transcript;
        Bytes ephemeral;
    };
    struct Pairing {
        PeerInfo client;
        Bytes commitment;
        QuinCrypto::EphemeralKey ephemeral;  // fresh for this pairing request
        Bytes nonce;
        bool revealed = false;
        std::optional<SymmetricKey> pairingKey;
    };

    void handle(Step& step, const Handshake::ClientHello& hello);
    void handle(Step& step, const Handshake::ClientFinish& finish);
    void handle(Step& step, const Handshake::PairCommit& commit);
    void handle(Step& step, const Handshake::PairReveal& reveal);
    template <class Other>
    void handle(Step& step, const Other&) {
        reject(step, Handshake::Reject::Reason::internalError, unexpectedMessage);
    }

    bool versionAccepted(Step& step, std::int64_t version);
    void reject(Step& step, Handshake::Reject::Reason reason, const std::string& message);
    void send(Step& step, Handshake message);
    void report(Step& step, Outcome outcome);
    std::string myName() const;

    static constexpr const char* unexpectedMessage = "Unexpected message.";

    ServerPolicy policy_;
    Randomness randomness_;
    // The known-key road's, made at the first hello: a connection that never
    // says hello costs no key.
    std::optional<QuinCrypto::EphemeralKey> ephemeral_;
    Bytes nonce_;
    Uuid requestID_;
    std::optional<Pending> pending_;
    std::optional<Pairing> pairing_;
    bool awaitingOwner_ = false;
    bool issuingKey_ = false;
    bool pairingAnswered_ = false;  // the pairing result went out: nothing more is taken
    bool finished_ = false;         // rejected, secure or closed: frames are ignored
    bool reported_ = false;
};

}  // namespace vestrel
