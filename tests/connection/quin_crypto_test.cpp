/*
 * Checks the handshake's keys, proofs and codes in two ways: against golden vectors, and through
 * rules such as refusing short or altered input. Tests that need fixed inputs build their own
 * Golden, which parses the shared inputs and derives a transcript for one road. Proofs, the
 * pairing key and the channel keys are then computed from that transcript and compared as hex
 * text. Random keys serve where the outcome must not depend on one particular value.
 */
#include "connection/quin_crypto.hpp"

#include <set>

#include <gtest/gtest.h>

#include "connection/crypto_primitives.hpp"
#include "connection/protocol_labels.hpp"
#include "crypto_test_support.hpp"

namespace vestrel {
namespace {

using test::fromHex;
using test::toHex;

// The fixed inputs of the golden vectors, as both sides of a handshake hold them.
struct Golden {
    // The two references come first because members are initialised in declaration order, and the
    // ones below read `in`.
    const nlohmann::json& in = test::goldenVectors()["inputs"];
    const nlohmann::json& out = test::goldenVectors()["outputs"];
    // The results are dereferenced unchecked, so the vectors must hold well-formed values: 32
    // bytes for this key, since fromBytes() gives nothing for 31 or 33.
    SymmetricKey key = *SymmetricKey::fromBytes(fromHex(in["key"].get<std::string>()));
    Uuid viewerID = *Uuid::parse(in["viewerID"].get<std::string>());
    Uuid macID = *Uuid::parse(in["macID"].get<std::string>());
    Crypto::X25519PrivateKey macPrivate = *Crypto::X25519PrivateKey::fromRaw(fromHex(in["macEphemeralPrivate"].get<std::string>()));
    Crypto::X25519PrivateKey viewerPrivate =
        *Crypto::X25519PrivateKey::fromRaw(fromHex(in["viewerEphemeralPrivate"].get<std::string>()));
    Bytes viewerNonce = fromHex(in["viewerNonce"].get<std::string>());
    Bytes macNonce = fromHex(in["macNonce"].get<std::string>());

    // `out` is const, and nlohmann's const operator[] doesn't insert a missing name, so `name`
    // must exist in the vectors.
    std::string expected(const char* name) const { return out[name].get<std::string>(); }
    // Only the road varies between calls, so two digests from one Golden differ through the road
    // alone. The viewer's value goes before the mac's in each pair.
    QuinCrypto::Digest transcript(QuinCrypto::Road road) const {
        return QuinCrypto::transcript(road, viewerID, macID, viewerPrivate.publicKey(), macPrivate.publicKey(),
                                      viewerNonce, macNonce);
    }
};

// Works outward from the inputs: public keys and key ID, then transcripts, then what is built on
// them. When several lines fail, the first one shows where the results begin to differ.
TEST(QuinCryptoGolden, MatchesTheIndependentScript) {
    Golden g;
    EXPECT_EQ(toHex(g.macPrivate.publicKey()), g.expected("macEphemeralPublic"));
    EXPECT_EQ(toHex(g.viewerPrivate.publicKey()), g.expected("viewerEphemeralPublic"));
    EXPECT_EQ(QuinCrypto::keyID(g.key), g.expected("keyID"));

    const auto known = g.transcript(QuinCrypto::Road::knownKey);
    const auto pairing = g.transcript(QuinCrypto::Road::pairing);
    EXPECT_EQ(toHex(known), g.expected("knownKeyTranscript"));
    EXPECT_EQ(toHex(pairing), g.expected("pairingTranscript"));
    // The role is the only difference between these two calls, and the vectors hold a separate
    // proof for each.
    EXPECT_EQ(toHex(QuinCrypto::proof(g.key, QuinCrypto::Role::mac, known)), g.expected("macProof"));
    EXPECT_EQ(toHex(QuinCrypto::proof(g.key, QuinCrypto::Role::viewer, known)), g.expected("viewerProof"));
    EXPECT_EQ(toHex(QuinCrypto::commitment(g.viewerPrivate.publicKey(), g.viewerNonce)), g.expected("commitment"));

    // Both ends derive the same pairing key and code from their own private key.
    for (const auto* own : {&g.macPrivate, &g.viewerPrivate}) {
        // `own` is compared by address, so the peer is whichever of the two keys it doesn't point
        // to. Both rounds expect the same hex, because X25519 gives both ends the same shared
        // secret.
        const auto peer = own == &g.macPrivate ? g.viewerPrivate.publicKey() : g.macPrivate.publicKey();
        auto pairingKey = QuinCrypto::pairingKey(*own, peer, pairing);
        ASSERT_TRUE(pairingKey.ok());
        EXPECT_EQ(toHex(pairingKey->bytes()), g.expected("pairingKey"));
        EXPECT_EQ(QuinCrypto::pairingCode(*pairingKey), g.expected("pairingCode"));
    }

    // The mac's end first, then the viewer's. The two keys are named by direction rather than by
    // sender and receiver, so both ends must get equal structs with nothing swapped.
    auto channel = QuinCrypto::channelKeys(g.macPrivate, g.viewerPrivate.publicKey(), g.key, known);
    ASSERT_TRUE(channel.ok());
    EXPECT_EQ(toHex(channel->macToViewer.bytes()), g.expected("macToViewerKey"));
    EXPECT_EQ(toHex(channel->viewerToMac.bytes()), g.expected("viewerToMacKey"));
    auto viewerSide = QuinCrypto::channelKeys(g.viewerPrivate, g.macPrivate.publicKey(), g.key, known);
    ASSERT_TRUE(viewerSide.ok());
    EXPECT_TRUE(viewerSide->macToViewer == channel->macToViewer);
    EXPECT_TRUE(viewerSide->viewerToMac == channel->viewerToMac);
}

// The code is text of fixed width: a number such as 4217 has to come out as 004217, or the two
// screens would show different lengths.
TEST(QuinCryptoGolden, PairingCodeKeepsLeadingZeros) {
    Golden g;
    const auto key = *SymmetricKey::fromBytes(fromHex(g.expected("lowCodeKey")));
    const std::string code = QuinCrypto::pairingCode(key);
    EXPECT_EQ(code, g.expected("lowCode"));
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.front(), '0');
}

TEST(QuinCryptoGolden, WrappedKeyOpensUnderTheIndependentlyDerivedWrappingKey) {
    Golden g;
    const auto pairingKey = *SymmetricKey::fromBytes(fromHex(g.expected("pairingKey")));
    const auto issued = SymmetricKey::random();
    auto first = QuinCrypto::wrapKey(issued, pairingKey);
    auto second = QuinCrypto::wrapKey(issued, pairingKey);
    ASSERT_TRUE(first.ok() && second.ok());
    // 60 bytes are a 12-byte nonce, the 32-byte key encrypted, and a 16-byte tag.
    ASSERT_EQ(first->size(), 60u);
    EXPECT_NE(*first, *second);  // a fresh nonce every time

    // Opens the first wrap with the plain cipher and the vectors' key instead of unwrapKey(), so a
    // mistake shared by wrapKey() and unwrapKey() can't cancel itself out.
    auto cipher = Crypto::ChaChaPoly::withKey(fromHex(g.expected("wrappingKey")));
    ASSERT_TRUE(cipher.ok());
    const ByteView wrapped(*first);
    auto raw = cipher->open(wrapped.first(12), {}, wrapped.subspan(12));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(toHex(*raw), toHex(issued.bytes()));

    auto unwrapped = QuinCrypto::unwrapKey(*second, pairingKey);
    ASSERT_TRUE(unwrapped.ok());
    EXPECT_TRUE(*unwrapped == issued);
    Bytes tampered = *second;
    // Byte 20 lies in the encrypted key (bytes 12 to 43), so it is the tag check that has to
    // notice the flipped bit.
    tampered[20] ^= 1;
    EXPECT_FALSE(QuinCrypto::unwrapKey(tampered, pairingKey).ok());
    EXPECT_FALSE(QuinCrypto::unwrapKey(ByteView(*second).first(59), pairingKey).ok());
}

TEST(QuinCrypto, ProofCheckRefusesEveryDifference) {
    Golden g;
    const auto known = g.transcript(QuinCrypto::Road::knownKey);
    const auto proof = QuinCrypto::proof(g.key, QuinCrypto::Role::viewer, known);
    EXPECT_TRUE(QuinCrypto::verifyProof(proof, g.key, QuinCrypto::Role::viewer, known));
    EXPECT_FALSE(QuinCrypto::verifyProof(proof, g.key, QuinCrypto::Role::mac, known));
    // The 31 bytes agree with the start of the real proof, so the length has to count too. An
    // empty proof has no byte that could differ.
    EXPECT_FALSE(QuinCrypto::verifyProof(ByteView(proof).first(31), g.key, QuinCrypto::Role::viewer, known));
    EXPECT_FALSE(QuinCrypto::verifyProof({}, g.key, QuinCrypto::Role::viewer, known));
    auto flipped = proof;
    // Changes one bit of the last byte, which a comparison that stopped early would miss.
    flipped[31] ^= 0x80;
    EXPECT_FALSE(QuinCrypto::verifyProof(flipped, g.key, QuinCrypto::Role::viewer, known));
    EXPECT_FALSE(QuinCrypto::verifyProof(proof, SymmetricKey::random(), QuinCrypto::Role::viewer, known));
}

TEST(QuinCrypto, TranscriptHashesEachFieldsLength) {
    Golden g;
    // Both pairs join to 1, 2, 3, 4, 5. If the fields were hashed without their lengths, 1 2 3 | 4
    // 5 and 1 2 | 3 4 5 would give the same digest.
    const Bytes a = {1, 2, 3}, b = {4, 5}, shiftedA = {1, 2}, shiftedB = {3, 4, 5};
    const auto t1 = QuinCrypto::transcript(QuinCrypto::Road::knownKey, g.viewerID, g.macID, a, b, {}, {});
    const auto t2 =
        QuinCrypto::transcript(QuinCrypto::Road::knownKey, g.viewerID, g.macID, shiftedA, shiftedB, {}, {});
    EXPECT_NE(t1, t2);
    // A lower-case UUID in a message is the same device: the transcript uses the upper-case text.
    const auto lower = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    // This holds only while the literal above names the same UUID as the vectors' viewerID.
    EXPECT_EQ(g.transcript(QuinCrypto::Road::knownKey),
              QuinCrypto::transcript(QuinCrypto::Road::knownKey, lower, g.macID, g.viewerPrivate.publicKey(),
                                     g.macPrivate.publicKey(), g.viewerNonce, g.macNonce));
}

TEST(QuinCrypto, PairingKeyRefusesBadPeerKeys) {
    Golden g;
    const auto pairing = g.transcript(QuinCrypto::Road::pairing);
    // The third key has the right length, so a length check alone lets it through and the key
    // agreement itself has to refuse it.
    const Bytes shortKey(31, 9), longKey(33, 9), lowOrder(32, 0);
    EXPECT_FALSE(QuinCrypto::pairingKey(g.macPrivate, shortKey, pairing).ok());
    EXPECT_FALSE(QuinCrypto::pairingKey(g.macPrivate, longKey, pairing).ok());
    EXPECT_FALSE(QuinCrypto::pairingKey(g.macPrivate, lowOrder, pairing).ok());
    EXPECT_FALSE(QuinCrypto::channelKeys(g.macPrivate, shortKey, g.key, pairing).ok());
}

TEST(QuinCrypto, CommitmentCheckIsExact) {
    Golden g;
    const auto eph = g.viewerPrivate.publicKey();
    const auto c = QuinCrypto::commitment(eph, g.viewerNonce);
    EXPECT_TRUE(QuinCrypto::commitmentMatches(c, eph, g.viewerNonce));
    EXPECT_FALSE(QuinCrypto::commitmentMatches(c, eph, g.macNonce));
    // Half a commitment matches in each byte it has, and must still be refused.
    EXPECT_FALSE(QuinCrypto::commitmentMatches(ByteView(c).first(16), eph, g.viewerNonce));
}

TEST(QuinCrypto, KeyIDsAreStableLowercaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto key = SymmetricKey::random();
        const auto id = QuinCrypto::keyID(key);
        EXPECT_TRUE(QuinCrypto::isKeyID(id)) << id;
        EXPECT_EQ(id, QuinCrypto::keyID(key));
        seen.insert(id);
    }
    // A set drops duplicates, so 20 entries mean that no two keys shared an ID.
    EXPECT_EQ(seen.size(), 20u);
    // The first has upper-case letters; the second has 23 characters instead of 24.
    EXPECT_FALSE(QuinCrypto::isKeyID("1198AA9A12F4C2EF36A551C4"));
    EXPECT_FALSE(QuinCrypto::isKeyID("1198aa9a12f4c2ef36a551c"));
}

TEST(QuinCrypto, KeysOfTheWrongSizeCannotBeMade) {
    // Parentheses matter here: Bytes(31) is 31 bytes long, while Bytes{31} would be a single byte.
    EXPECT_FALSE(SymmetricKey::fromBytes(Bytes(31)).has_value());
    EXPECT_FALSE(SymmetricKey::fromBytes(Bytes(33)).has_value());
    EXPECT_TRUE(SymmetricKey::fromBytes(Bytes(32)).has_value());
    EXPECT_EQ(QuinCrypto::randomBytes(32).size(), 32u);
    // Two equal draws of 32 random bytes are too unlikely to make this check fail by chance.
    EXPECT_NE(QuinCrypto::randomBytes(32), QuinCrypto::randomBytes(32));
}

}  // namespace
}  // namespace vestrel
