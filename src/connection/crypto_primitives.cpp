/*
 * Wraps OpenSSL's hash, MAC, key derivation, key agreement and AEAD calls so callers get
 * fixed-size arrays, Results or optionals instead of return codes. Algorithm objects are fetched
 * on first use and shared by the contexts made later. Failures take two routes: random bytes,
 * hashes, HMAC and key generation abort the process, while HKDF, key agreement and the cipher
 * report back to the caller. A ChaChaPoly is keyed once in withKey; each seal or open then
 * supplies only a nonce.
 */
#include "connection/crypto_primitives.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace vestrel::Crypto {
namespace {

// Fetched algorithm objects are immutable and shareable across threads.
EVP_MD* sha256Algorithm() {
    // The static initialiser runs once even when threads race here. The object is never freed, and
    // a null from a failed fetch stays, so callers meet it at initialisation.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// Fetched once: initialising a context with a fetched cipher skips the
// implicit lookup that EVP_chacha20_poly1305() costs on every call.
EVP_CIPHER* chachaPolyAlgorithm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

// The AEAD tag through the provider's parameters, not the legacy control path.
bool getTag(EVP_CIPHER_CTX* context, std::uint8_t* tag) {
    // The parameter points at the caller's 16 bytes, so the tag is written straight there. It
    // exists only once encryption has been finalised.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, ChaChaPoly::tagSize),
        OSSL_PARAM_construct_end(),
    };
    return EVP_CIPHER_CTX_get_params(context, params) == 1;
}

// Hands over the expected tag; the comparison itself happens in the final decrypt call, so this
// must come before it.
bool setTag(EVP_CIPHER_CTX* context, const std::uint8_t* tag) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, const_cast<std::uint8_t*>(tag),
                                          ChaChaPoly::tagSize),
        OSSL_PARAM_construct_end(),
    };
    return EVP_CIPHER_CTX_set_params(context, params) == 1;
}

[[noreturn]] void fatal(const char* what) {
    // Only reached when OpenSSL itself is broken (no SHA-256, no memory):
    // carrying on would mean unauthenticated or predictable output.
    std::fprintf(stderr, "vestrel: OpenSSL failure: %s\n", what);
    // Unlike exit, abort runs no exit handlers or static destructors.
    std::abort();
}

// OpenSSL's octet-string parameters take a non-const pointer but do not write.
void* paramBytes(ByteView bytes) {
    // An empty view may have a null pointer, which EVP_MAC_init takes as no key given rather than
    // a key of length zero. The byte is never read, as the size passed with it is 0.
    static unsigned char empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

// The cipher update calls take int lengths, so a larger size would be mangled by the cast.
bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

void fillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_priv_bytes takes an int count, so big requests are split. With a 32-bit int,
        // 3221225472 bytes go as 2147483647 and then 1073741825.
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_priv_bytes(out.data() + done, static_cast<int>(chunk)) != 1) fatal("the secure random generator failed");
        done += chunk;
    }
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    fillRandom(bytes);
    return bytes;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    // fatal never returns, so a constructed object has a context ready for update.
    if (!context_ || EVP_DigestInit_ex(context_, sha256Algorithm(), nullptr) != 1) fatal("SHA-256 is unavailable");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

Sha256& Sha256::update(ByteView bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) fatal("SHA-256 update");
    return *this;
}

// Ends the hash for good: the context is not initialised again, so neither update nor finish may
// follow on this object.
Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) fatal("SHA-256 final");
    return digest;
}

// The temporary lives until the whole expression ends, so the reference update returns is still
// valid for finish.
Digest sha256(ByteView bytes) { return Sha256().update(bytes).finish(); }

Digest hmacSha256(ByteView key, std::initializer_list<ByteView> message) {
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(hmacAlgorithm()),
                                                                        &EVP_MAC_CTX_free);
    // HMAC is generic over its hash, so the digest is named here. A size of 0 makes OpenSSL
    // measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    if (!context || EVP_MAC_init(context.get(), static_cast<unsigned char*>(paramBytes(key)), key.size(), params) != 1)
        fatal("HMAC init");
    // Part boundaries leave no trace: "ab", "c" and "a", "bc" give the same MAC. A caller that
    // needs them told apart must encode the lengths itself.
    for (ByteView part : message) {
        if (!part.empty() && EVP_MAC_update(context.get(), part.data(), part.size()) != 1) fatal("HMAC update");
    }
    Digest digest{};
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), digest.data(), &length, digest.size()) != 1 || length != digest.size())
        fatal("HMAC final");
    return digest;
}

Result<Bytes> hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(hkdfAlgorithm()),
                                                                        &EVP_KDF_CTX_free);
    if (!context) return makeError("HKDF is unavailable.");
    // Room for digest, key, salt, info and the terminator. n counts the slots filled, so with
    // neither salt nor info the terminator lands at index 2. No mode is set, which leaves HKDF at
    // its default, extract then expand.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, paramBytes(inputKeyMaterial),
                                                    inputKeyMaterial.size());
    // No salt is HMAC keyed with nothing, which RFC 5869 defines as HashLen zeros.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramBytes(salt), salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, paramBytes(info), info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(length);
    // HKDF can expand to at most 255 blocks of 32 bytes, so a length above 8160 fails here.
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) {
        // The error queue belongs to the thread; entries left in it could be blamed on a later,
        // unrelated OpenSSL call.
        ERR_clear_error();
        return makeError("Couldn't derive a key with HKDF.");
    }
    return out;
}

void X25519PrivateKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

X25519PrivateKey X25519PrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (!key) fatal("X25519 key generation");
    return X25519PrivateKey(key);
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(ByteView raw) {
    if (raw.size() != 32) return std::nullopt;
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    if (!key) {
        ERR_clear_error();
        return std::nullopt;
    }
    return X25519PrivateKey(key);
}

// Takes ownership of the key. Copies of this object share the one EVP_PKEY, which is freed with
// the last of them.
X25519PrivateKey::X25519PrivateKey(EVP_PKEY* key) : key_(key, Free{}) {}

X25519Public X25519PrivateKey::publicKey() const {
    X25519Public out{};
    // Passed in as the room available and set by OpenSSL to the bytes written, hence the check
    // afterwards.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) != 1 || length != out.size())
        fatal("X25519 public key");
    return out;
}

Result<Digest> X25519PrivateKey::sharedSecret(ByteView peerPublic) const {
    if (peerPublic.size() != 32) return makeError("The peer's key isn't a 32-byte X25519 public key.");
    // Either pointer may be null here. Both are tested in the one condition below, and their
    // owners free them on every return.
    std::unique_ptr<EVP_PKEY, Free> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                          &EVP_PKEY_CTX_free);
    Digest secret{};
    std::size_t length = secret.size();
    // OpenSSL refuses an all-zero result (a low-order peer key): kept as a failure.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
        ERR_clear_error();
        wipe(secret);
        return makeError("The X25519 key agreement failed.");
    }
    return secret;
}

Result<ChaChaPoly> ChaChaPoly::withKey(ByteView key) {
    if (key.size() != keySize) return makeError("A ChaCha20-Poly1305 key must be 32 bytes.");
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    // Owns both contexts before anything is checked, so a failed return frees them through the
    // destructor, which accepts null.
    ChaChaPoly cipher(encrypt, decrypt);
    EVP_CIPHER* algorithm = chachaPolyAlgorithm();
    // Sets cipher and key but no nonce. There are two contexts because each is initialised for one
    // direction.
    if (!encrypt || !decrypt || !algorithm || EVP_EncryptInit_ex2(encrypt, algorithm, key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(decrypt, algorithm, key.data(), nullptr, nullptr) != 1) {
        ERR_clear_error();
        return makeError("ChaCha20-Poly1305 is unavailable.");
    }
    return cipher;
}

ChaChaPoly::~ChaChaPoly() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
}

ChaChaPoly::ChaChaPoly(ChaChaPoly&& other) noexcept : encrypt_(other.encrypt_), decrypt_(other.decrypt_) {
    // Without this both destructors would free the same contexts. A moved-from object may only be
    // destroyed.
    other.encrypt_ = nullptr;
    other.decrypt_ = nullptr;
}

// The order is fixed: nonce, associated data, text, final, tag. A 100-byte plaintext needs a
// 116-byte out, with the tag at offset 100. Nonces are not tracked: the caller must never repeat
// one under the same key, or the keystream repeats too.
Result<void> ChaChaPoly::seal(ByteView nonce, ByteView aad, ByteView plaintext, std::span<std::uint8_t> out) {
    if (nonce.size() != nonceSize) return makeError("A ChaCha20-Poly1305 nonce must be 12 bytes.");
    if (out.size() != plaintext.size() + tagSize) return makeError("The sealed buffer has the wrong size.");
    if (!fitsInt(plaintext.size()) || !fitsInt(aad.size())) return makeError("The payload is too large to seal.");
    int length = 0;
    // Only the nonce changes: the key schedule stays in the context.
    bool ok = EVP_EncryptInit_ex2(encrypt_, nullptr, nullptr, nonce.data(), nullptr) == 1;
    // A null output pointer is what marks the input as associated data: authenticated, not
    // encrypted.
    if (ok && !aad.empty())
        ok = EVP_EncryptUpdate(encrypt_, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && !plaintext.empty())
        ok = EVP_EncryptUpdate(encrypt_, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) == 1;
    // A stream cipher has no last block to flush, so this writes nothing where the tag goes next.
    if (ok) ok = EVP_EncryptFinal_ex(encrypt_, out.data() + plaintext.size(), &length) == 1;
    if (ok) ok = getTag(encrypt_, out.data() + plaintext.size());
    if (!ok) {
        ERR_clear_error();
        return makeError("Sealing with ChaCha20-Poly1305 failed.");
    }
    return {};
}

Result<Bytes> ChaChaPoly::seal(ByteView nonce, ByteView aad, ByteView plaintext) {
    Bytes out(plaintext.size() + tagSize);
    if (auto sealed = seal(nonce, aad, plaintext, out); !sealed) return sealed.error();
    return out;
}

bool ChaChaPoly::open(ByteView nonce, ByteView aad, ByteView sealed, std::span<std::uint8_t> out) {
    // The tagSize test comes before the subtraction, which would otherwise wrap. Exactly 16 sealed
    // bytes are valid: an empty text and its tag.
    if (nonce.size() != nonceSize || sealed.size() < tagSize || out.size() != sealed.size() - tagSize) return false;
    if (!fitsInt(sealed.size()) || !fitsInt(aad.size())) return false;
    const std::size_t textSize = sealed.size() - tagSize;
    int length = 0;
    bool ok = EVP_DecryptInit_ex2(decrypt_, nullptr, nullptr, nonce.data(), nullptr) == 1;
    if (ok && !aad.empty())
        ok = EVP_DecryptUpdate(decrypt_, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && textSize > 0)
        ok = EVP_DecryptUpdate(decrypt_, out.data(), &length, sealed.data(), static_cast<int>(textSize)) == 1;
    // Opening in place writes only the text's bytes, so the tag after them is intact.
    if (ok) ok = setTag(decrypt_, sealed.data() + textSize);
    // Final yields no text for this cipher but still takes an output pointer; a scratch buffer
    // keeps it away from the end of out.
    std::uint8_t tail[16];
    // The verdict falls here: a change to the nonce, associated data, ciphertext or tag makes this
    // fail.
    if (ok) ok = EVP_DecryptFinal_ex(decrypt_, tail, &length) == 1;
    if (!ok) {
        ERR_clear_error();
        // The text was decrypted into out before the tag was checked, so it must not stay. When
        // opening in place this also destroys the ciphertext, so the same buffer can't be tried
        // again.
        wipe(out);
    }
    return ok;
}

std::optional<Bytes> ChaChaPoly::open(ByteView nonce, ByteView aad, ByteView sealed) {
    // Needed ahead of the allocation, not just in the overload below: 10 − 16 would wrap to an
    // enormous size.
    if (sealed.size() < tagSize) return std::nullopt;
    Bytes out(sealed.size() - tagSize);
    if (!open(nonce, aad, sealed, out)) return std::nullopt;
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // Only the contents are compared in constant time; a length mismatch returns early.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) {
    // A plain memset on a buffer that is never read again may be optimised away; OPENSSL_cleanse
    // is not.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace vestrel::Crypto
