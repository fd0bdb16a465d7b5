#pragma once
// The protocol's fixed constants: every label that a hash, MAC or key
// derivation of the handshake mixes in, and the nonce labels of the two
// channel directions. A viewer must use exactly these values; docs/protocol.md
// ("Keys and sealing") lists them with the byte layouts, and the golden
// vectors in tests/connection/data pin them.
//
// Every text label starts with the common prefix "qn-" and is fed to the hash
// as its plain ASCII bytes, never with a length in front.

#include <cstdint>
#include <string_view>

namespace vestrel::ProtocolLabels {

inline constexpr std::string_view prefix = "qn-";

// SHA-256(keyIdentifier ‖ key) names a key.
inline constexpr std::string_view keyIdentifier = "qn-key-identifier";
// First input of each road's transcript hash; both end with the protocol version.
inline constexpr std::string_view knownKeyTranscript = "qn-known-keys-hsv1";
inline constexpr std::string_view pairingTranscript = "qn-pairing-hsv1";
// Role words in front of the transcript inside each side's proof.
inline constexpr std::string_view macRole = "qn-mac";
inline constexpr std::string_view viewerRole = "qn-vwr";
// SHA-256(commitment ‖ ephemeral ‖ nonce) is the viewer's pairing commitment.
inline constexpr std::string_view commitment = "qn-pair-commit";
// HKDF info of the pairing key (salt: the pairing transcript).
inline constexpr std::string_view pairingKeyInfo = "qn-pair-hkdf";
// HMAC(pairing key, code) gives the six-digit code.
inline constexpr std::string_view code = "qn-pin-code";
// HKDF info of the key that wraps an issued key (no salt).
inline constexpr std::string_view wrapInfo = "qn-wrap-hkdf";
// HKDF infos of the two channel keys (salt: the known-key transcript).
inline constexpr std::string_view macToViewerChannel = "qn-chan-m2v";
inline constexpr std::string_view viewerToMacChannel = "qn-chan-v2m";

// First four bytes of every channel nonce, big-endian: ASCII "m2v1" and "v2m1".
inline constexpr std::uint32_t macToViewerDirection = 0x6d327631;
inline constexpr std::uint32_t viewerToMacDirection = 0x76326d31;

// The widths are part of the protocol.
static_assert(keyIdentifier.size() == 17);
static_assert(knownKeyTranscript.size() == 18 && knownKeyTranscript.back() == '1');
static_assert(pairingTranscript.size() == 15 && pairingTranscript.back() == '1');
static_assert(macRole.size() == 6 && viewerRole.size() == 6);
static_assert(commitment.size() == 14);
static_assert(pairingKeyInfo.size() == 12);
static_assert(code.size() == 11);
static_assert(wrapInfo.size() == 12);
static_assert(macToViewerChannel.size() == 11 && viewerToMacChannel.size() == 11);
static_assert(macToViewerDirection != viewerToMacDirection);
static_assert(keyIdentifier.starts_with(prefix) && knownKeyTranscript.starts_with(prefix) &&
              pairingTranscript.starts_with(prefix) && macRole.starts_with(prefix) &&
              viewerRole.starts_with(prefix) && commitment.starts_with(prefix) &&
              pairingKeyInfo.starts_with(prefix) && code.starts_with(prefix) && wrapInfo.starts_with(prefix) &&
              macToViewerChannel.starts_with(prefix) && viewerToMacChannel.starts_with(prefix));

}  // namespace vestrel::ProtocolLabels
