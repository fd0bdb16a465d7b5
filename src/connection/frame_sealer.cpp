/*
 * Turns frame payloads into authenticated ciphertext and back, drawing one numbered nonce per
 * attempt. The allocating seal and open size a buffer and pass it to the span overloads, which
 * check sizes, take the lock, draw the nonce and run the cipher. Sealing and opening advance the
 * same counter, so one object serves one direction.
 */
#include "connection/frame_sealer.hpp"

#include <string>

namespace vestrel {
namespace {

Error openFailure(QuinCrypto::Failure failure) { return makeError(std::string(QuinCrypto::failureMessage(failure))); }

}  // namespace

FrameSealer::FrameSealer(const SymmetricKey& key, std::uint32_t label) : label_(label) {
    // With a 32-byte key this only fails when OpenSSL lacks the cipher; then every seal and open fails.
    if (auto cipher = Crypto::ChaChaPoly::withKey(key.bytes())) cipher_.emplace(std::move(cipher).value());
}

FrameSealer::Nonce FrameSealer::nextNonce() {
    Nonce nonce{};
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(label_ >> (24 - 8 * i));
    // Label 1 with counter 258 gives 00 00 00 01, then 00 00 00 00 00 00 01 02.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter_ >> (56 - 8 * i));
    ++counter_;
    return nonce;
}

Result<Bytes> FrameSealer::seal(ByteView payload, Wire::Kind kind) {
    Bytes sealed(payload.size() + tagSize);
    // No lock is held here: the overload takes it, and a std::mutex can't be locked twice by one
    // thread.
    if (auto done = seal(payload, kind, sealed); !done) return done.error();
    return sealed;
}

Result<void> FrameSealer::seal(ByteView payload, Wire::Kind kind, std::span<std::uint8_t> out) {
    if (out.size() != payload.size() + tagSize) return makeError("The buffer for the sealed payload has the wrong size.");
    const std::uint8_t aad = Wire::toByte(kind);
    std::lock_guard lock(lock_);
    // Drawn before the cipher check, so a seal that fails for lack of a cipher still moves the
    // counter.
    const Nonce nonce = nextNonce();
    if (!cipher_) return makeError("ChaCha20-Poly1305 is unavailable.");
    return cipher_->seal(nonce, ByteView(&aad, 1), payload, out);
}

Result<Bytes> FrameSealer::open(ByteView sealed, Wire::Kind kind) {
    // Must precede the subtraction: 10 - 16 would wrap to a huge unsigned size.
    if (sealed.size() < tagSize) return openFailure(QuinCrypto::Failure::malformed);
    Bytes plaintext(sealed.size() - tagSize);
    if (auto done = open(sealed, kind, plaintext); !done) return done.error();
    return plaintext;
}

Result<void> FrameSealer::open(ByteView sealed, Wire::Kind kind, std::span<std::uint8_t> out) {
    if (sealed.size() < tagSize) return openFailure(QuinCrypto::Failure::malformed);
    if (out.size() != sealed.size() - tagSize) return makeError("The buffer for the opened payload has the wrong size.");
    const std::uint8_t aad = Wire::toByte(kind);
    std::lock_guard lock(lock_);
    const Nonce nonce = nextNonce();
    if (!cipher_ || !cipher_->open(nonce, ByteView(&aad, 1), sealed, out)) {
        // When opening in place, this also overwrites the start of the sealed bytes, so a failed
        // open can't be retried from that buffer.
        Crypto::wipe(out);
        return openFailure(QuinCrypto::Failure::openFailed);
    }
    return {};
}

std::uint64_t FrameSealer::counter() const {
    std::lock_guard lock(lock_);
    return counter_;
}

}  // namespace vestrel
