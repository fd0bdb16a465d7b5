/*
 * Runs the computer's side of the handshake as a state machine that does no I/O: each call takes
 * one event and returns a Step holding the replies to send, a question for the owner, a key to
 * issue, an outcome, or a request to close. A viewer with a known key goes from ClientHello to
 * ClientFinish, ending in channel keys. A new viewer goes through PairCommit, PairReveal, the
 * owner's decision and keyIssued, ending in a PairResult. Both roads share finished_ and
 * awaitingOwner_, so late or repeated events yield an empty Step or a reject.
 */
#include "wire/coders.hpp"
#include "connection/server_handshake.hpp"

#include <utility>

namespace vestrel {

using Reason = Handshake::Reject::Reason;

namespace {

const char* const proofFailed = "This device couldn't prove it holds the key.";
const char* const pairingCheckFailed = "The pairing exchange didn't check out.";
const char* const pairingFailed = "Pairing failed.";

Bytes toBytes(const QuinCrypto::Digest& digest) { return Bytes(digest.begin(), digest.end()); }

template <class Array>
Bytes toBytes(const Array& array) {
    return Bytes(array.begin(), array.end());
}

}  // namespace

ServerHandshake::Randomness ServerHandshake::Randomness::system() {
    return Randomness{
        [] { return QuinCrypto::EphemeralKey::generate(); },
        [] { return QuinCrypto::randomBytes(QuinCrypto::nonceSize); },
    };
}

ServerHandshake::ServerHandshake(ServerPolicy policy, Randomness randomness)
    : policy_(std::move(policy)),
      randomness_(std::move(randomness)),
      requestID_(Uuid::random()) {}

ServerHandshake::Step ServerHandshake::receiveFrame(Wire::Kind kind, ByteView payload) {
    Step step;
    if (finished_) return step;  // a reject is on its way and the connection closes after it
    // Once the owner's answer is settled, even a well-formed handshake frame is rejected. If that
    // happens while a key is being issued, finished_ makes the later keyIssued return an empty
    // step.
    if (kind != Wire::Kind::handshake || pairingAnswered_) {
        reject(step, Reason::internalError, unexpectedMessage);
        return step;
    }
    auto message = Wire::decode<Handshake>(payload);
    if (!message) {
        reject(step, Reason::internalError, unexpectedMessage);
        return step;
    }
    message->visit([&](const auto& record) { handle(step, record); });
    return step;
}

ServerHandshake::Step ServerHandshake::connectionClosed() {
    Step step;
    // Read before the flag is cleared, so the caller is told to withdraw the question only if the
    // owner still has it open.
    step.abandonPairing = awaitingOwner_;
    awaitingOwner_ = false;
    issuingKey_ = false;
    finished_ = true;
    report(step, Ended{});
    return step;
}

ServerHandshake::Step ServerHandshake::ownerDecided(bool approved) {
    Step step;
    // Closed meanwhile, already answered, or the viewer went on to the known-key road.
    if (!awaitingOwner_ || finished_ || !pairing_ || !pairing_->pairingKey) return step;
    awaitingOwner_ = false;
    pairingAnswered_ = true;  // from now on the viewer only waits for the result
    if (approved) {
        issuingKey_ = true;
        // No reply goes out yet: the viewer's PairResult waits until keyIssued is called with the
        // grant or without one.
        step.issueKeyFor = pairing_->client;
        return step;
    }
    send(step, Handshake{Handshake::PairResult{false, std::nullopt, std::nullopt, myName() + " declined the request."}});
    report(step, Ended{});
    return step;
}

// Answers an open pairing request without the owner's decision. Clearing awaitingOwner_ makes a
// later ownerDecided return an empty step, so the viewer gets one PairResult at most.
ServerHandshake::Step ServerHandshake::refuseTooSoon() {
    Step step;
    if (!awaitingOwner_ || finished_) return step;
    awaitingOwner_ = false;
    pairingAnswered_ = true;
    send(step, Handshake{Handshake::PairResult{false, std::nullopt, std::nullopt,
                                               "Ask " + myName() + " again in a few seconds."}});
    report(step, Ended{});
    return step;
}

ServerHandshake::Step ServerHandshake::keyIssued(std::optional<IssuedKeyGrant> grant) {
    Step step;
    if (!issuingKey_ || finished_) return step;  // closed meanwhile
    issuingKey_ = false;
    if (grant) {
        // Both optionals are set here: issuingKey_ is only raised by ownerDecided, after it
        // checked pairing_ and its pairingKey. A failed wrap falls through to the same reject as a
        // missing grant.
        if (auto wrapped = QuinCrypto::wrapKey(grant->key, *pairing_->pairingKey)) {
            send(step, Handshake{Handshake::PairResult{true, grant->keyID, std::move(*wrapped), std::nullopt}});
            report(step, Paired{pairing_->client});
            return step;
        }
    }
    // The viewer must not believe it is paired with a key this computer
    // won't know after a restart.
    reject(step, Reason::internalError, pairingFailed);
    return step;
}

void ServerHandshake::handle(Step& step, const Handshake::ClientHello& hello) {
    if (!versionAccepted(step, hello.version)) return;
    std::optional<SymmetricKey> key;
    std::string chosen;
    // The viewer's order decides: if it offers A, B and C and the policy has keys for B and C, B
    // is chosen. An empty list ends in unknownKey.
    for (const auto& keyID : hello.keyIDs) {
        key = policy_.trustKey(keyID, hello.client);
        if (key) {
            chosen = keyID;
            break;
        }
    }
    if (!key) {
        reject(step, Reason::unknownKey, myName() + " doesn't know this device yet.");
        return;
    }
    // Made for the first hello that finds a key and kept for the connection, because ClientFinish
    // derives the channel keys from this same ephemeral. A later hello replaces only pending_.
    if (!ephemeral_) {
        ephemeral_.emplace(randomness_.ephemeral());
        nonce_ = randomness_.nonce();
    }
    PeerInfo me = policy_.me();
    Bytes macEphemeral = toBytes(ephemeral_->publicKey());
    // Taken before `me` and macEphemeral are moved into the reply. The viewer's values come before
    // this computer's in each pair; the proofs and channel keys depend on this exact order.
    auto transcript = QuinCrypto::transcript(QuinCrypto::Road::knownKey, hello.client.deviceID, me.deviceID,
                                             hello.ephemeral, macEphemeral, hello.nonce, nonce_);
    auto proof = QuinCrypto::proof(*key, QuinCrypto::Role::mac, transcript);
    pending_.emplace(Pending{hello.client, chosen, *key, transcript, hello.ephemeral});
    send(step, Handshake{Handshake::ServerHello{protocolVersion, std::move(me), chosen, std::move(macEphemeral), nonce_,
                                                toBytes(proof)}});
}

void ServerHandshake::handle(Step& step, const Handshake::ClientFinish& finish) {
    // A finish with no preceding hello has no pending_ and gets the same badProof answer as a
    // wrong proof. The viewer's proof is checked under its own role, not the Role::mac used for
    // ours.
    if (!pending_ || !QuinCrypto::verifyProof(finish.proof, pending_->key, QuinCrypto::Role::viewer,
                                              pending_->transcript)) {
        reject(step, Reason::badProof, proofFailed);
        return;
    }
    auto keys = QuinCrypto::channelKeys(*ephemeral_, pending_->ephemeral, pending_->key, pending_->transcript);
    if (!keys) {
        reject(step, Reason::badProof, proofFailed);
        return;
    }
    // The channel takes the connection over; a pairing request still open is withdrawn.
    step.abandonPairing = awaitingOwner_;
    awaitingOwner_ = false;
    // Set without closeAfterSending: the connection stays open for the channel, and frames still
    // passed to this object are ignored.
    finished_ = true;
    ChannelOpened opened{pending_->client, pending_->keyID, std::move(*keys)};
    pending_.reset();
    report(step, std::move(opened));
}

void ServerHandshake::handle(Step& step, const Handshake::PairCommit& commit) {
    // pairing_ stays set once a commit is accepted, so a second commit is rejected even after the
    // first was declined.
    if (pairing_) {  // one pairing attempt per connection
        reject(step, Reason::internalError, unexpectedMessage);
        return;
    }
    if (!versionAccepted(step, commit.version)) return;
    // The viewer's commitment is stored before our ephemeral key and nonce are sent, so it can't
    // pick its own values to suit ours. The pairing road has its own pair, separate from
    // ephemeral_ and nonce_.
    pairing_.emplace(Pairing{commit.client, commit.commitment, randomness_.ephemeral(), randomness_.nonce(), false,
                             std::nullopt});
    send(step, Handshake{Handshake::PairChallenge{policy_.me(), toBytes(pairing_->ephemeral.publicKey()),
                                                  pairing_->nonce}});
}

void ServerHandshake::handle(Step& step, const Handshake::PairReveal& reveal) {
    // Checked before the commitment, since repeating the same valid reveal would match again and
    // put a second question to the owner.
    if (pairing_ && pairing_->revealed) {  // one reveal per pairing attempt
        reject(step, Reason::internalError, unexpectedMessage);
        return;
    }
    if (!pairing_ || !QuinCrypto::commitmentMatches(pairing_->commitment, reveal.ephemeral, reveal.nonce)) {
        reject(step, Reason::badProof, pairingCheckFailed);
        return;
    }
    pairing_->revealed = true;
    PeerInfo me = policy_.me();
    Bytes macEphemeral = toBytes(pairing_->ephemeral.publicKey());
    auto transcript = QuinCrypto::transcript(QuinCrypto::Road::pairing, pairing_->client.deviceID, me.deviceID,
                                             reveal.ephemeral, macEphemeral, reveal.nonce, pairing_->nonce);
    auto pairingKey = QuinCrypto::pairingKey(pairing_->ephemeral, reveal.ephemeral, transcript);
    if (!pairingKey) {
        reject(step, Reason::internalError, pairingFailed);
        return;
    }
    // Stored before awaitingOwner_ is raised: ownerDecided ignores an answer without a pairing
    // key, and keyIssued wraps the issued key with it.
    pairing_->pairingKey.emplace(std::move(*pairingKey));
    awaitingOwner_ = true;
    step.askOwner = OwnerQuestion{requestID_, pairing_->client, QuinCrypto::pairingCode(*pairing_->pairingKey)};
}

// Accepts only an exact match. On false the reject is already in the step, so the caller must
// return without adding a reply.
bool ServerHandshake::versionAccepted(Step& step, std::int64_t version) {
    if (version < protocolVersion) {
        reject(step, Reason::versionTooOld, "Update Vestrel on this device to connect to " + myName() + ".");
        return false;
    }
    if (version > protocolVersion) {
        reject(step, Reason::versionTooNew, "Update Vestrel Host on " + myName() + " to connect.");
        return false;
    }
    return true;
}

// Ends the handshake: the message is queued first, then the caller is asked to close once it is
// sent. After a pairing that already reported Paired, the Ended here is dropped by report.
void ServerHandshake::reject(Step& step, Reason reason, const std::string& message) {
    send(step, Handshake{Handshake::Reject{reason, message}});
    step.closeAfterSending = true;
    finished_ = true;
    report(step, Ended{});
}

void ServerHandshake::send(Step& step, Handshake message) {
    // A message that can't be encoded is not sent; nothing else changes.
    if (auto payload = Wire::encode(message)) step.replies.push_back(std::move(*payload));
}

// The first outcome wins, over the whole handshake and not per step: when the connection closes
// after ChannelOpened or Paired, connectionClosed returns a step without an outcome.
void ServerHandshake::report(Step& step, Outcome outcome) {
    if (reported_) return;
    reported_ = true;
    step.outcome = std::move(outcome);
}

std::string ServerHandshake::myName() const { return policy_.me().name; }

}  // namespace vestrel
