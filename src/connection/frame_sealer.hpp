#pragma once
// One direction of a secure channel: seals outgoing or opens incoming frame
// payloads with ChaCha20-Poly1305. The 12-byte nonce is never sent: it is the
// direction label (big-endian u32) followed by a frame counter (big-endian
// u64) that starts at 0 and moves on with every seal and every open that gets
// past the length check, so both ends must handle the same frames in the same
// order. The frame's kind byte is the associated data.
//
// Thread-safe: one lock is held over each whole seal or open, so a counter
// value is never used twice.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "connection/crypto_primitives.hpp"
#include "connection/quin_crypto.hpp"
#include "connection/symmetric_key.hpp"
#include "base/result.hpp"
#include "wire/kind.hpp"

namespace vestrel {

class FrameSealer {
public:
    using Nonce = std::array<std::uint8_t, 12>;
    static constexpr std::size_t tagSize = 16;

    FrameSealer(const SymmetricKey& key, std::uint32_t label);
    FrameSealer(const FrameSealer&) = delete;
    FrameSealer& operator=(const FrameSealer&) = delete;

    // ciphertext ‖ tag (payload + 16 bytes).
    Result<Bytes> seal(ByteView payload, Wire::Kind kind);
    // The same into a buffer the caller owns, of exactly payload + 16 bytes
    // (a wrong size is an error and uses no nonce).
    Result<void> seal(ByteView payload, Wire::Kind kind, std::span<std::uint8_t> out);
    // The plaintext, or an Error whose message is QuinCrypto::failureMessage of
    // malformed (fewer than 16 bytes; the counter stays) or openFailed (the
    // counter has moved on; the channel must close).
    Result<Bytes> open(ByteView sealed, Wire::Kind kind);
    // The same into a buffer the caller owns, of exactly sealed − 16 bytes; it
    // may be the start of sealed itself (opening in place). A wrong size is an
    // error that leaves the counter; a failed open wipes out.
    Result<void> open(ByteView sealed, Wire::Kind kind, std::span<std::uint8_t> out);

    // Nonces made so far.
    std::uint64_t counter() const;

private:
    Nonce nextNonce();  // the caller holds lock_

    mutable std::mutex lock_;
    std::optional<Crypto::ChaChaPoly> cipher_;
    const std::uint32_t label_;
    std::uint64_t counter_ = 0;
};

}  // namespace vestrel
