#pragma once
// The handshake's cryptography: key identifiers, transcripts, proofs, the
// pairing commitment, pairing key and six-digit code, the wrapping of an
// issued key, and the two channel keys. Stateless; any thread. Every byte
// layout is written down in docs/protocol.md ("Keys and sealing"); the labels
// are in protocol_labels.hpp. Both sides of the protocol are here, so a test
// viewer can play the other end with the same vetted functions.

#include <cstdint>
#include <string>
#include <string_view>

#include "connection/crypto_primitives.hpp"
#include "connection/symmetric_key.hpp"
#include "base/result.hpp"
#include "wire/uuid.hpp"

namespace vestrel::QuinCrypto {

// Only FrameSealer::open reports failures, and only malformed and openFailed.
enum class Failure { badProof, badCommitment, malformed, openFailed };
// The Error message that carries each failure.
std::string_view failureMessage(Failure failure);

// Which road a transcript belongs to.
enum class Road { knownKey, pairing };
// Whose proof: the Mac's (server) or the viewer's (client).
enum class Role { mac, viewer };

using EphemeralKey = Crypto::X25519PrivateKey;
using Digest = Crypto::Digest;

inline constexpr std::size_t nonceSize = 32;           // each side's handshake nonce
inline constexpr std::size_t wrappedKeySize = 12 + 32 + 16;

// count bytes from the system's secure random source.
Bytes randomBytes(std::size_t count);

// First 12 bytes of SHA-256(key-identifier label ‖ key), as 24 lowercase hex digits.
std::string keyID(const SymmetricKey& key);
// True for 24 characters of 0-9 and a-f.
bool isKeyID(std::string_view text);

// SHA-256 over the road's label, then six fields, each as a big-endian u32
// length followed by its bytes: viewer ID text, Mac ID text (upper-case UUID),
// viewer ephemeral, Mac ephemeral, viewer nonce, Mac nonce.
Digest transcript(Road road, const Uuid& viewerID, const Uuid& macID, ByteView viewerEphemeral,
                  ByteView macEphemeral, ByteView viewerNonce, ByteView macNonce);

// HMAC-SHA-256(key, role word ‖ transcript).
Digest proof(const SymmetricKey& key, Role role, ByteView transcript);
// Compares in constant time; any difference, including length, is false.
bool verifyProof(ByteView proof, const SymmetricKey& key, Role role, ByteView transcript);

// SHA-256(commitment label ‖ ephemeral ‖ nonce), no lengths.
Digest commitment(ByteView ephemeral, ByteView nonce);
// Constant-time check of a revealed ephemeral and nonce against a commitment.
bool commitmentMatches(ByteView commitment, ByteView ephemeral, ByteView nonce);

// HKDF-SHA-256(X25519(own, peer), salt = transcript, info = pairing-key info).
// Fails for a peer key that isn't 32 bytes or whose agreement fails.
Result<SymmetricKey> pairingKey(const EphemeralKey& own, ByteView peerPublic, ByteView transcript);

// HMAC-SHA-256(pairing key, code label): first 4 bytes big-endian, mod 10^6, "%06d".
std::string pairingCode(const SymmetricKey& pairingKey);

// nonce(12) ‖ ChaCha20-Poly1305(key bytes) ‖ tag(16) under
// HKDF-SHA-256(pairing key, no salt, wrap info); a fresh random nonce each call.
Result<Bytes> wrapKey(const SymmetricKey& key, const SymmetricKey& pairingKey);
// What the viewer does with the pairing result's sealedKey.
Result<SymmetricKey> unwrapKey(ByteView wrapped, const SymmetricKey& pairingKey);

// The two keys of a secure channel: IKM = X25519(own, peer) ‖ key,
// HKDF-SHA-256 with salt = the known-key transcript and each direction's info.
struct ChannelKeys {
    SymmetricKey macToViewer;
    SymmetricKey viewerToMac;
};
Result<ChannelKeys> channelKeys(const EphemeralKey& own, ByteView peerEphemeral, const SymmetricKey& key,
                                ByteView transcript);

}  // namespace vestrel::QuinCrypto
