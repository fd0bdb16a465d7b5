// Known answers from the RFCs, through our OpenSSL wrappers: they guard the
// wiring (salt handling, IV and tag placement), not OpenSSL itself.
#include "connection/crypto_primitives.hpp"

#include <gtest/gtest.h>

#include "crypto_test_support.hpp"

namespace vestrel::Crypto {
namespace {

using test::fromHex;
using test::toHex;

// The digests are compared as lowercase hex, the form toHex gives.
TEST(CryptoKnownAnswers, Sha256AndHmac) {
    EXPECT_EQ(toHex(sha256(test::bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto abc = test::bytesOf("abc");
    // Feeding "a" and then "bc" must give the same digest as hashing "abc" in one call, so the
    // split must not show in the result.
    EXPECT_EQ(Sha256().update(ByteView(abc).first(1)).update(ByteView(abc).subspan(1)).finish(), sha256(abc));
    // RFC 4231 test case 2, the message fed in two parts.
    const auto key = test::bytesOf("Jefe");
    const auto part1 = test::bytesOf("what do ya want ");
    const auto part2 = test::bytesOf("for nothing?");
    // The parts count as one message, with nothing put between them: the space at the end of the
    // first part belongs to the text.
    EXPECT_EQ(toHex(hmacSha256(key, {part1, part2})),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoKnownAnswers, HkdfRfc5869) {
    const Bytes ikm(22, 0x0b);
    // Test case 1: salt and info.
    auto okm = hkdfSha256(ikm, fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm.ok());
    // 42 bytes are more than one SHA-256 block of 32, so the expansion needs a second round, of
    // which only 10 bytes are used.
    EXPECT_EQ(toHex(*okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: no salt and no info.
    okm = hkdfSha256(ikm, {}, {}, 42);
    ASSERT_TRUE(okm.ok());
    EXPECT_EQ(toHex(*okm), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(CryptoKnownAnswers, X25519Rfc7748) {
    auto alice = X25519PrivateKey::fromRaw(fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob = X25519PrivateKey::fromRaw(fromHex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    // fromRaw gives an optional, so both keys are checked before they are dereferenced below.
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(toHex(alice->publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bob->publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    auto shared = alice->sharedSecret(bob->publicKey());
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(toHex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(*bob->sharedSecret(alice->publicKey()), *shared);
    // A raw key must have 32 bytes; one of 31 gives no key at all.
    EXPECT_FALSE(X25519PrivateKey::fromRaw(Bytes(31)).has_value());
    const auto fresh = X25519PrivateKey::generate();
    // Two generated keys must differ, which a constant or a generator seeded the same way each
    // time would fail.
    EXPECT_NE(fresh.publicKey(), X25519PrivateKey::generate().publicKey());
}

TEST(CryptoKnownAnswers, ChaChaPolyRfc8439) {
    // Section 2.8.2.
    const auto plaintext = test::bytesOf(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.");
    const auto key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = fromHex("070000004041424344454647");
    const auto aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    // The sealed form is the ciphertext followed by the tag. The first three pieces hold 114
    // bytes, as many as the plaintext, and the last piece is the 16-byte tag.
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    auto cipher = ChaChaPoly::withKey(key);
    ASSERT_TRUE(cipher.ok());
    // Twice, so that reusing the context for a second message is covered too.
    for (int round = 0; round < 2; ++round) {
        auto sealed = cipher->seal(nonce, aad, plaintext);
        ASSERT_TRUE(sealed.ok());
        EXPECT_EQ(toHex(*sealed), expected);
        // open takes what seal returned as it is, tag included, with the same nonce and additional
        // data.
        auto opened = cipher->open(nonce, aad, *sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, plaintext);
    }
    auto sealed = *cipher->seal(nonce, aad, plaintext);
    // The last byte belongs to the tag, so one flipped bit there leaves the ciphertext intact and
    // must still make open return nothing.
    sealed.back() ^= 1;
    EXPECT_FALSE(cipher->open(nonce, aad, sealed).has_value());
    // The key must have 32 bytes; 16 are refused when the cipher is made, before anything is
    // sealed.
    EXPECT_FALSE(ChaChaPoly::withKey(Bytes(16)).ok());
}

TEST(CryptoKnownAnswers, ConstantTimeEqualityLooksAtLength) {
    EXPECT_TRUE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 2}));
    // The shorter input is a prefix of the longer one, so comparing only the common bytes would
    // wrongly call them equal.
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 2, 3}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2}, Bytes{1, 3}));
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
}

}  // namespace
}  // namespace vestrel::Crypto
