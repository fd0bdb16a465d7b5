/*
 * Computes the handshake's identifiers, proofs and keys on top of the Crypto primitives. The
 * values exchanged by both sides are hashed into a transcript, which the later steps depend on:
 * proof() authenticates it under a key, while pairingKey() and channelKeys() take it as HKDF salt.
 * The pairing key then yields the six-digit code and wraps a key for transport. Nothing is stored
 * between calls, so both sides must pass the same values in the same roles to get matching
 * results.
 */
#include "connection/quin_crypto.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "connection/protocol_labels.hpp"

namespace vestrel::QuinCrypto {
namespace {

using Crypto::bytesOf;

std::string_view transcriptLabel(Road road) {
    return road == Road::knownKey ? ProtocolLabels::knownKeyTranscript : ProtocolLabels::pairingTranscript;
}

std::string_view roleWord(Role role) {
    return role == Role::mac ? ProtocolLabels::macRole : ProtocolLabels::viewerRole;
}

// The four-byte big-endian length makes field boundaries part of the hash; without it "ab" then
// "c" would hash like "a" then "bc". A 32-byte field is preceded by 00 00 00 20.
void feedField(Crypto::Sha256& hash, ByteView field) {
    // A field of 4 GiB or more is a caller's bug: the handshake's fields are bounded by the frame limit.
    if (field.size() > std::numeric_limits<std::uint32_t>::max()) std::abort();
    const auto n = static_cast<std::uint32_t>(field.size());
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    hash.update(ByteView(length, 4)).update(field);
}

Result<SymmetricKey> deriveKey(ByteView inputKeyMaterial, ByteView salt, std::string_view info) {
    auto derived = Crypto::hkdfSha256(inputKeyMaterial, salt, bytesOf(info), SymmetricKey::size);
    if (!derived) return derived.error();
    // HKDF was asked for exactly SymmetricKey::size bytes, so the width fits and the result is
    // used below without a check.
    auto key = SymmetricKey::fromBytes(*derived);
    Crypto::wipe(*derived);
    return *key;
}

// The cipher gets a key derived from the pairing key, not the pairing key itself, which
// pairingCode() already uses for its HMAC.
Result<Crypto::ChaChaPoly> wrappingCipher(const SymmetricKey& pairingKey) {
    auto wrapping = deriveKey(pairingKey.bytes(), {}, ProtocolLabels::wrapInfo);
    if (!wrapping) return wrapping.error();
    return Crypto::ChaChaPoly::withKey(wrapping->bytes());
}

}  // namespace

std::string_view failureMessage(Failure failure) {
    switch (failure) {
        case Failure::badProof: return "The proof didn't check out.";
        case Failure::badCommitment: return "The commitment didn't check out.";
        case Failure::malformed: return "The sealed payload is shorter than its tag.";
        case Failure::openFailed: return "The sealed payload failed to open.";
    }
    return "";
}

Bytes randomBytes(std::size_t count) { return Crypto::randomBytes(count); }

std::string keyID(const SymmetricKey& key) {
    const auto digest = Crypto::Sha256().update(ProtocolLabels::keyIdentifier).update(key.bytes()).finish();
    std::string text;
    text.reserve(24);
    // Twelve digest bytes at two hex digits each give the 24 characters isKeyID() expects. The
    // padding matters: byte 0x0a must become "0a", not "a".
    for (std::size_t i = 0; i < 12; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Uppercase hex is refused because keyID() writes lowercase and the key ring compares identifiers
// as plain text.
bool isKeyID(std::string_view text) {
    if (text.size() != 24) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The viewer's value precedes the Mac's in each pair, whichever side computes this. Swapping two
// fields, or writing an identifier's text differently, changes the digest, and the peer's proof no
// longer verifies.
Digest transcript(Road road, const Uuid& viewerID, const Uuid& macID, ByteView viewerEphemeral,
                  ByteView macEphemeral, ByteView viewerNonce, ByteView macNonce) {
    const std::string viewerText = viewerID.toString();
    const std::string macText = macID.toString();
    Crypto::Sha256 hash;
    hash.update(transcriptLabel(road));
    feedField(hash, bytesOf(viewerText));
    feedField(hash, bytesOf(macText));
    feedField(hash, viewerEphemeral);
    feedField(hash, macEphemeral);
    feedField(hash, viewerNonce);
    feedField(hash, macNonce);
    return hash.finish();
}

// The role word makes the two sides' proofs over one transcript differ, so neither can be sent
// back as the other's.
Digest proof(const SymmetricKey& key, Role role, ByteView transcript) {
    return Crypto::hmacSha256(key.bytes(), {bytesOf(roleWord(role)), transcript});
}

bool verifyProof(ByteView proofBytes, const SymmetricKey& key, Role role, ByteView transcript) {
    const Digest expected = proof(key, role, transcript);
    // Compared in constant time, so the duration doesn't tell how many leading bytes were right.
    return Crypto::constantTimeEqual(proofBytes, expected);
}

Digest commitment(ByteView ephemeral, ByteView nonce) {
    return Crypto::Sha256().update(ProtocolLabels::commitment).update(ephemeral).update(nonce).finish();
}

bool commitmentMatches(ByteView commitmentBytes, ByteView ephemeral, ByteView nonce) {
    return Crypto::constantTimeEqual(commitmentBytes, commitment(ephemeral, nonce));
}

Result<SymmetricKey> pairingKey(const EphemeralKey& own, ByteView peerPublic, ByteView transcript) {
    auto shared = own.sharedSecret(peerPublic);
    if (!shared) return shared.error();
    // With the transcript as salt, sides that saw different nonces or ephemeral keys derive
    // different pairing keys, which shows as differing codes except by rare coincidence.
    auto key = deriveKey(*shared, transcript, ProtocolLabels::pairingKeyInfo);
    Crypto::wipe(*shared);
    return key;
}

std::string pairingCode(const SymmetricKey& pairingKey) {
    const Digest mac = Crypto::hmacSha256(pairingKey.bytes(), {bytesOf(ProtocolLabels::code)});
    // The first four MAC bytes are read as a big-endian number and cut to six digits: 00 0f 42 47
    // is 1000007, which gives "000007".
    const std::uint32_t value = (std::uint32_t{mac[0]} << 24) | (std::uint32_t{mac[1]} << 16) |
                                (std::uint32_t{mac[2]} << 8) | std::uint32_t{mac[3]};
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1000000u));
    return text;
}

Result<Bytes> wrapKey(const SymmetricKey& key, const SymmetricKey& pairingKey) {
    auto cipher = wrappingCipher(pairingKey);
    if (!cipher) return cipher.error();
    // Laid out as nonce, ciphertext, tag: 12 + 32 + 16 = 60 bytes. The nonce is random for each
    // call and travels in front because unwrapKey() needs it to open the rest.
    Bytes wrapped(wrappedKeySize);
    const std::span<std::uint8_t> nonce(wrapped.data(), Crypto::ChaChaPoly::nonceSize);
    Crypto::fillRandom(nonce);
    const std::span<std::uint8_t> box(wrapped.data() + nonce.size(), wrapped.size() - nonce.size());
    if (auto sealed = cipher->seal(nonce, {}, key.bytes(), box); !sealed) return sealed.error();
    return wrapped;
}

Result<SymmetricKey> unwrapKey(ByteView wrapped, const SymmetricKey& pairingKey) {
    // Must come before the slicing below: first() and subspan() are undefined on a span that is
    // too short.
    if (wrapped.size() != wrappedKeySize) return makeError("The sealed key isn't 60 bytes.");
    auto cipher = wrappingCipher(pairingKey);
    if (!cipher) return cipher.error();
    std::array<std::uint8_t, SymmetricKey::size> raw{};
    const bool opened = cipher->open(wrapped.first(Crypto::ChaChaPoly::nonceSize), {},
                                     wrapped.subspan(Crypto::ChaChaPoly::nonceSize), raw);
    if (!opened) return makeError("The sealed key failed to open.");
    auto key = SymmetricKey::fromBytes(raw);
    Crypto::wipe(raw);
    return *key;
}

Result<ChannelKeys> channelKeys(const EphemeralKey& own, ByteView peerEphemeral, const SymmetricKey& key,
                                ByteView transcript) {
    auto shared = own.sharedSecret(peerEphemeral);
    if (!shared) return shared.error();
    // The first half takes the ephemeral shared secret and the second the long-term key, so
    // deriving either channel key requires both.
    std::array<std::uint8_t, 64> material{};
    std::copy(shared->begin(), shared->end(), material.begin());
    std::copy(key.bytes().begin(), key.bytes().end(), material.begin() + 32);
    Crypto::wipe(*shared);
    auto viewerToMac = deriveKey(material, transcript, ProtocolLabels::viewerToMacChannel);
    auto macToViewer = deriveKey(material, transcript, ProtocolLabels::macToViewerChannel);
    Crypto::wipe(material);
    // Errors are looked at only now, so that the combined secret is wiped even when a derivation
    // fails.
    if (!viewerToMac) return viewerToMac.error();
    if (!macToViewer) return macToViewer.error();
    return ChannelKeys{*macToViewer, *viewerToMac};
}

}  // namespace vestrel::QuinCrypto
