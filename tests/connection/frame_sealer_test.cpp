/*
 * Two sealers that share a key and a direction label must stay in step: the counter each one keeps
 * goes into the nonce, so a frame opens only at the position at which it was sealed. The sequence
 * and failure tests seal on one side of a SealerPair, open on the other and compare counters to
 * see which attempts used up a nonce. Other tests build the nonce by hand, or take it from the
 * golden vectors, and open with the bare cipher, which pins the format without relying on
 * FrameSealer's own open.
 */
#include "connection/frame_sealer.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "connection/protocol_labels.hpp"
#include "crypto_test_support.hpp"

namespace vestrel {
namespace {

using Wire::Kind;

std::string malformed() { return std::string(QuinCrypto::failureMessage(QuinCrypto::Failure::malformed)); }
std::string openFailed() { return std::string(QuinCrypto::failureMessage(QuinCrypto::Failure::openFailed)); }

// Both ends of one direction, hence the same label twice. The key must stay the first member,
// because out and in are initialised from it in declaration order.
struct SealerPair {
    SymmetricKey key = SymmetricKey::random();
    FrameSealer out{key, ProtocolLabels::macToViewerDirection};
    FrameSealer in{key, ProtocolLabels::macToViewerDirection};
};

TEST(FrameSealer, SealsAndOpensInOrder) {
    SealerPair p;
    auto empty = p.out.seal({}, Kind::control);
    ASSERT_TRUE(empty.ok());
    // An empty payload still yields the 16-byte tag; neither nonce nor kind travels in the sealed
    // bytes.
    EXPECT_EQ(empty->size(), 16u);
    auto opened = p.in.open(*empty, Kind::control);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened->empty());

    std::vector<Bytes> sealed;
    for (std::uint8_t i = 0; i < 3; ++i) sealed.push_back(*p.out.seal(Bytes(100 + i, i), Kind::video));
    for (std::uint8_t i = 0; i < 3; ++i) {
        auto plain = p.in.open(sealed[i], Kind::video);
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(*plain, Bytes(100 + i, i));
    }
    // One control frame plus three video frames: the counter is shared by all kinds.
    EXPECT_EQ(p.out.counter(), 4u);
    EXPECT_EQ(p.in.counter(), 4u);
}

// Sealing and opening into buffers the caller owns: in place, wrong sizes (no
// nonce used), and a failed open that must not leave plaintext behind.
TEST(FrameSealer, SealsAndOpensIntoCallerBuffers) {
    SealerPair p;
    const Bytes payload = test::bytesOf("pointer moved");
    Bytes sealed(payload.size() + FrameSealer::tagSize);
    EXPECT_FALSE(p.out.seal(payload, Kind::input, std::span(sealed).first(payload.size())).ok());
    // A refused seal must leave the counter alone, or the receiver would be one behind and the
    // next frame would fail to open.
    EXPECT_EQ(p.out.counter(), 0u);
    ASSERT_TRUE(p.out.seal(payload, Kind::input, sealed).ok());
    auto plain = p.in.open(sealed, Kind::input);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, payload);

    // The buffer is 14 bytes for a 13-byte plaintext. This frame was already opened, so reaching
    // the cipher would give openFailed and move the counter to 2; another message and a counter
    // still at 1 show that the size is checked first.
    Bytes wrongSize(payload.size() + 1);
    auto refused = p.in.open(sealed, Kind::input, wrongSize);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message, openFailed());
    EXPECT_EQ(p.in.counter(), 1u);

    // In place: the plaintext takes the front of the sealed bytes.
    Bytes frame = *p.out.seal(payload, Kind::input);
    ASSERT_TRUE(p.in.open(frame, Kind::input, std::span(frame).first(payload.size())).ok());
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + payload.size()), payload);

    Bytes tampered = *p.out.seal(payload, Kind::input);
    tampered.back() ^= 1;
    // Filled with 0xee so that wiping shows: a buffer that began as zeros would look the same
    // whether open cleared it or never touched it.
    Bytes out(payload.size(), 0xee);
    auto failed = p.in.open(tampered, Kind::input, out);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, openFailed());
    EXPECT_EQ(out, Bytes(payload.size(), 0));
    // The plain open, the in-place open and the failed one each used a counter value; the
    // wrong-size call did not.
    EXPECT_EQ(p.in.counter(), 3u);
}

// One row per way a sealed payload can fail: what open says and where the counter ends.
TEST(FrameSealer, OpenFailures) {
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes&)> mangle;
        Kind openAs;
        std::string error;
        std::uint64_t counterAfter;
    };
    // The tag size is the border: 15 bytes cannot hold a tag and are refused with the counter
    // still at 0, while 16 bytes reach the cipher and use up a value although they fail. The
    // "wrong kind" row changes no byte; it fails because the kind is authenticated along with the
    // frame.
    const std::vector<Case> cases = {
        {"15 bytes", [](const Bytes& s) { return Bytes(s.begin(), s.begin() + 15); }, Kind::control, malformed(), 0},
        {"16 zero bytes", [](const Bytes&) { return Bytes(16, 0); }, Kind::control, openFailed(), 1},
        {"tampered", [](Bytes s) { s[3] ^= 1; return s; }, Kind::control, openFailed(), 1},
        {"tampered tag", [](Bytes s) { s.back() ^= 1; return s; }, Kind::control, openFailed(), 1},
        {"wrong kind", [](const Bytes& s) { return s; }, Kind::video, openFailed(), 1},
    };
    for (const auto& c : cases) {
        SealerPair p;
        const Bytes sealed = *p.out.seal(test::bytesOf("hello, viewer"), Kind::control);
        auto opened = p.in.open(c.mangle(sealed), c.openAs);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().message, c.error) << c.name;
        EXPECT_EQ(p.in.counter(), c.counterAfter) << c.name;
    }
}

TEST(FrameSealer, OutOfOrderFramesFail) {
    SealerPair p;
    const Bytes first = *p.out.seal(Bytes{1}, Kind::input);
    const Bytes second = *p.out.seal(Bytes{2}, Kind::input);
    // The second frame was sealed at counter 1 but is tried at 0. The failure moves the reader to
    // 1, where the first frame, sealed at 0, no longer fits.
    EXPECT_FALSE(p.in.open(second, Kind::input).ok());
    // The counter moved on: even the right frame now fails, and so does everything after.
    EXPECT_FALSE(p.in.open(first, Kind::input).ok());
}

TEST(FrameSealer, DirectionLabelsSeparateTheNonces) {
    const auto key = SymmetricKey::random();
    FrameSealer macToViewer(key, ProtocolLabels::macToViewerDirection);
    FrameSealer viewerToMac(key, ProtocolLabels::viewerToMacDirection);
    const Bytes payload(64, 7);
    // Key, payload, kind and counter are equal on both sides, so without the label in the nonce
    // the two results would be identical.
    const Bytes a = *macToViewer.seal(payload, Kind::control);
    const Bytes b = *viewerToMac.seal(payload, Kind::control);
    EXPECT_NE(a, b);
    FrameSealer wrongDirection(key, ProtocolLabels::viewerToMacDirection);
    EXPECT_FALSE(wrongDirection.open(a, Kind::control).ok());
}

TEST(FrameSealer, NonceIsLabelThenCounterBigEndian) {
    // Golden nonce of counter 1 in the viewer-to-Mac direction, opened with a raw cipher.
    const auto& out = test::goldenVectors()["outputs"];
    const auto key = SymmetricKey::random();
    FrameSealer sealer(key, ProtocolLabels::viewerToMacDirection);
    (void)sealer.seal(Bytes{0}, Kind::control);
    // The discarded seal before this used counter 0, so this frame carries counter 1, the one the
    // golden nonce is for.
    const Bytes second = *sealer.seal(test::bytesOf("two"), Kind::audio);
    auto cipher = Crypto::ChaChaPoly::withKey(key.bytes());
    const std::uint8_t aad = 0x12;
    auto plain = cipher->open(test::fromHex(out["viewerToMacNonce1"].get<std::string>()), ByteView(&aad, 1), second);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, test::bytesOf("two"));
}

TEST(FrameSealer, ConcurrentSealsUseEachCounterOnce) {
    SealerPair p;
    constexpr int threads = 8, perThread = 50;
    std::vector<std::vector<Bytes>> sealed(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread appends only to its own list, and the outer vector has its full size
            // before the threads start, so the sealer is the only object they contend for.
            for (int i = 0; i < perThread; ++i) sealed[t].push_back(*p.out.seal(Bytes(32, std::uint8_t(t)), Kind::video));
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(p.out.counter(), std::uint64_t(threads * perThread));
    // Each counter value opens exactly one of the frames: find them in counter order.
    std::vector<Bytes> all;
    for (auto& list : sealed) all.insert(all.end(), list.begin(), list.end());
    auto cipher = Crypto::ChaChaPoly::withKey(p.key.bytes());
    const std::uint8_t aad = 0x11;
    for (std::uint64_t counter = 0; counter < all.size(); ++counter) {
        FrameSealer::Nonce nonce{};
        for (int i = 0; i < 4; ++i) nonce[i] = std::uint8_t(ProtocolLabels::macToViewerDirection >> (24 - 8 * i));
        // The label fills bytes 0 to 3 and the counter bytes 4 to 11, high byte first: counter 258
        // ends in 1, 2.
        for (int i = 0; i < 8; ++i) nonce[4 + i] = std::uint8_t(counter >> (56 - 8 * i));
        int matches = 0;
        // No match would mean a skipped counter value, two matches a nonce used by two threads.
        for (const auto& frame : all) matches += cipher->open(nonce, ByteView(&aad, 1), frame).has_value();
        EXPECT_EQ(matches, 1) << "counter " << counter;
    }
}

}  // namespace
}  // namespace vestrel
