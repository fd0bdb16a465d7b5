#pragma once
// The published primitives the protocol is built from, as thin wrappers over
// OpenSSL 3: SHA-256, HMAC-SHA-256 (RFC 2104), HKDF-SHA-256 (RFC 5869),
// X25519 (RFC 7748), ChaCha20-Poly1305 (RFC 8439) and the system's secure
// random source. Nothing here knows about the protocol; QuinCrypto does.
// Everything is safe to call from any thread.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vestrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

namespace Crypto {

using Digest = std::array<std::uint8_t, 32>;
using X25519Public = std::array<std::uint8_t, 32>;

inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fills with bytes from the operating system's secure generator. There is no
// weaker fallback: if the generator fails the process stops.
void fillRandom(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t count);

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(ByteView bytes);
    Sha256& update(std::string_view text) { return update(bytesOf(text)); }
    Digest finish();

private:
    EVP_MD_CTX* context_;
};

Digest sha256(ByteView bytes);

// HMAC-SHA-256 keyed with key over the parts joined without separators.
Digest hmacSha256(ByteView key, std::initializer_list<ByteView> message);

// HKDF-SHA-256 extract and expand. An empty salt is the same as a salt of 32 zero bytes.
Result<Bytes> hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

// An X25519 private key for one key agreement.
class X25519PrivateKey {
public:
    static X25519PrivateKey generate();
    // From 32 raw bytes (clamping is part of X25519); none for any other size.
    static std::optional<X25519PrivateKey> fromRaw(ByteView raw);

    X25519Public publicKey() const;
    // The 32-byte shared secret with a peer's raw public key. Fails for a key
    // that is not 32 bytes and for a low-order key (all-zero result).
    Result<Digest> sharedSecret(ByteView peerPublic) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit X25519PrivateKey(EVP_PKEY* key);
    std::shared_ptr<EVP_PKEY> key_;
};

// ChaCha20-Poly1305 under one 32-byte key. The contexts are reused across
// calls, so one instance must not be used by two threads at once.
class ChaChaPoly {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    // Fails for a key that is not 32 bytes.
    static Result<ChaChaPoly> withKey(ByteView key);
    ~ChaChaPoly();
    ChaChaPoly(ChaChaPoly&& other) noexcept;
    ChaChaPoly& operator=(ChaChaPoly&&) = delete;
    ChaChaPoly(const ChaChaPoly&) = delete;

    // Writes ciphertext then tag to out (plaintext.size() + 16 bytes).
    Result<void> seal(ByteView nonce, ByteView aad, ByteView plaintext, std::span<std::uint8_t> out);
    Result<Bytes> seal(ByteView nonce, ByteView aad, ByteView plaintext);
    // Opens ciphertext ‖ tag; false when authentication fails. out is
    // sealed.size() − 16 bytes and is wiped on failure. out may start at
    // sealed's first byte (opening in place) but must not overlap it otherwise;
    // the same holds for seal's out and plaintext.
    bool open(ByteView nonce, ByteView aad, ByteView sealed, std::span<std::uint8_t> out);
    std::optional<Bytes> open(ByteView nonce, ByteView aad, ByteView sealed);

private:
    ChaChaPoly(EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt) : encrypt_(encrypt), decrypt_(decrypt) {}
    EVP_CIPHER_CTX* encrypt_;
    EVP_CIPHER_CTX* decrypt_;
};

// Constant-time equality; different lengths are unequal.
bool constantTimeEqual(ByteView a, ByteView b);
// Overwrites memory that held a secret.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace Crypto
}  // namespace vestrel
