/*
 * Defines the records of the handshake and of pairing and joins them into one tagged union. Three
 * records serve the exchange with a known key (ClientHello, ServerHello, ClientFinish), four serve
 * pairing, and Reject gives a refusal with a reason. Handshake holds exactly one of them and finds
 * its wire name from the position of that alternative. The records are plain data: they don't
 * enforce the order in which they are sent.
 */
#pragma once
// The messages of the handshake and of pairing, sent in the clear before any
// sealed frame. Each case carries one record under "_0". Never log them: a
// pair result carries a wrapped key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/coders.hpp"
#include "wire/json_fwd.hpp"
#include "wire/peer_info.hpp"
#include "wire/string_enum.hpp"
#include "wire/tagged_union.hpp"

namespace vestrel {

namespace handshake_messages {

struct ClientHello {
    int64_t version = 0;
    PeerInfo client;
    // The order of the list is part of the message, so it must survive copying and encoding
    // unchanged.
    std::vector<std::string> keyIDs;  // tried in this order
    std::vector<uint8_t> ephemeral;
    std::vector<uint8_t> nonce;
};

struct ServerHello {
    int64_t version = 0;
    PeerInfo server;
    std::string keyID;
    std::vector<uint8_t> ephemeral;  // 32 bytes
    std::vector<uint8_t> nonce;      // 32 bytes
    std::vector<uint8_t> proof;      // 32 bytes
};

// Holds only the client's proof; the values exchanged earlier are not repeated, so a receiver has
// to keep what it needs from the two hellos.
struct ClientFinish {
    std::vector<uint8_t> proof;
};

struct PairCommit {
    int64_t version = 0;
    PeerInfo client;
    std::vector<uint8_t> commitment;
};

struct PairChallenge {
    PeerInfo server;
    std::vector<uint8_t> ephemeral;
    std::vector<uint8_t> nonce;
};

// Has the same two byte fields as PairChallenge but no peer info, as the client's is already in
// PairCommit.
struct PairReveal {
    std::vector<uint8_t> ephemeral;
    std::vector<uint8_t> nonce;
};

// An accept carries keyID and sealedKey, a decline only its message.
struct PairResult {
    // Starts as a decline, so a result that nobody filled in never reads as accepted.
    bool accepted = false;
    std::optional<std::string> keyID;
    std::optional<std::vector<uint8_t>> sealedKey;  // 60 bytes for a 256-bit key
    std::optional<std::string> message;

    // The values are given by position, so reordering the members above means reordering them here
    // and in decline. Both strings and bytes are taken by value and moved, which lets a caller
    // hand over the sealed key without another copy.
    static PairResult accept(std::string keyID, std::vector<uint8_t> sealedKey) {
        return {true, std::move(keyID), std::move(sealedKey), std::nullopt};
    }
    static PairResult decline(std::string message) { return {false, std::nullopt, std::nullopt, std::move(message)}; }
};

struct Reject {
    enum class Reason { unknownKey, badProof, versionTooOld, versionTooNew, pairingClosed, denied, busy, internalError };

    // The default is the general failure, so a Reject made without a reason doesn't blame the key
    // or the version.
    Reason reason = Reason::internalError;
    std::string message;  // a full sentence for the device's user
};

void fromWireJson(const Wire::Json& json, ClientHello& out);
Wire::Json toWireJson(const ClientHello& value);
void fromWireJson(const Wire::Json& json, ServerHello& out);
Wire::Json toWireJson(const ServerHello& value);
void fromWireJson(const Wire::Json& json, ClientFinish& out);
Wire::Json toWireJson(const ClientFinish& value);
void fromWireJson(const Wire::Json& json, PairCommit& out);
Wire::Json toWireJson(const PairCommit& value);
void fromWireJson(const Wire::Json& json, PairChallenge& out);
Wire::Json toWireJson(const PairChallenge& value);
void fromWireJson(const Wire::Json& json, PairReveal& out);
Wire::Json toWireJson(const PairReveal& value);
void fromWireJson(const Wire::Json& json, PairResult& out);
Wire::Json toWireJson(const PairResult& value);
void fromWireJson(const Wire::Json& json, Reject& out);
Wire::Json toWireJson(const Reject& value);

}  // namespace handshake_messages

// Stands after the inner namespace closes because a specialisation of EnumNames must be declared
// in a namespace that encloses the template.
template <>
struct EnumNames<handshake_messages::Reject::Reason> {
    // Listed in the order of the enumeration: busy is value 6 and "busy" is entry 6. A new reason
    // needs its name at the same place.
    static constexpr std::array names{"unknownKey"sv,    "badProof"sv, "versionTooOld"sv, "versionTooNew"sv,
                                      "pairingClosed"sv, "denied"sv,   "busy"sv,          "internalError"sv};
};

// Deliberately without equality: messages are built, sent and read, never compared.
struct Handshake
    : TaggedUnion<handshake_messages::ClientHello, handshake_messages::ServerHello, handshake_messages::ClientFinish,
                  handshake_messages::PairCommit, handshake_messages::PairChallenge, handshake_messages::PairReveal,
                  handshake_messages::PairResult, handshake_messages::Reject> {
    using TaggedUnion::TaggedUnion;
    using ClientHello = handshake_messages::ClientHello;
    using ServerHello = handshake_messages::ServerHello;
    using ClientFinish = handshake_messages::ClientFinish;
    using PairCommit = handshake_messages::PairCommit;
    using PairChallenge = handshake_messages::PairChallenge;
    using PairReveal = handshake_messages::PairReveal;
    using PairResult = handshake_messages::PairResult;
    using Reject = handshake_messages::Reject;

    // Follows the order of the union's type list: index 3 is PairCommit and "pairCommit". The
    // readers and writers of the whole message use this same table.
    static constexpr std::array caseNames{"clientHello"sv,   "serverHello"sv, "clientFinish"sv, "pairCommit"sv,
                                          "pairChallenge"sv, "pairReveal"sv,  "pairResult"sv,   "reject"sv};
    // Used when an encoding failure is logged, which names the case without touching its contents.
    std::string_view caseName() const { return caseNames[index()]; }
};

void fromWireJson(const Wire::Json& json, Handshake& out);
Wire::Json toWireJson(const Handshake& value);

}  // namespace vestrel
