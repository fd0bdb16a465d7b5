#include "connection/frame_sealer.hpp"

#include <string>

namespace vestrel {

FrameSealer::FrameSealer(const SymmetricKey& key, std::uint32_t label) : label_(label) {
    // With a 32-byte key this only fails when OpenSSL lacks the cipher; then every seal and open fails.
    if (auto cipher = Crypto::ChaChaPoly::withKey(key.bytes())) cipher_.emplace(std::move(cipher).value());
}

FrameSealer::Nonce FrameSealer::nextNonce() {
    Nonce nonce{};
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(label_ >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter_ >> (56 - 8 * i));
    ++counter_;
    return nonce;
}

Result<Bytes> FrameSealer::seal(ByteView payload, Wire::Kind kind) {
    const std::uint8_t aad = Wire::toByte(kind);
    std::lock_guard lock(lock_);
    const Nonce nonce = nextNonce();
    if (!cipher_) return makeError("ChaCha20-Poly1305 is unavailable.");
    return cipher_->seal(nonce, ByteView(&aad, 1), payload);
}

Result<Bytes> FrameSealer::open(ByteView sealed, Wire::Kind kind) {
    const std::uint8_t aad = Wire::toByte(kind);
    std::lock_guard lock(lock_);
    if (sealed.size() < tagSize) return makeError(std::string(QuinCrypto::failureMessage(QuinCrypto::Failure::malformed)));
    const Nonce nonce = nextNonce();
    Bytes plaintext(sealed.size() - tagSize);
    if (!cipher_ || !cipher_->open(nonce, ByteView(&aad, 1), sealed, plaintext))
        return makeError(std::string(QuinCrypto::failureMessage(QuinCrypto::Failure::openFailed)));
    return plaintext;
}

std::uint64_t FrameSealer::counter() const {
    std::lock_guard lock(lock_);
    return counter_;
}

}  // namespace vestrel
