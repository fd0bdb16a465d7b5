// The frame decoder alone: frames cut from bytes that arrive in any pieces,
// the length checks, the limit a handler raises between frames, and memory
// that follows the bytes that arrived rather than the length announced.

#include "connection/frame_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace vestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Output = FrameDecoder::Output;

// The length goes out as four bytes, highest first: 70'001 is 0x00011171 and gives 00 01 11 71.
Bytes header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The length counts the kind byte and the payload but not its own four bytes. A payload of 3
// announces 4 and takes 8 bytes in the stream, so a frame is always its payload plus 5.
Bytes frame(std::uint8_t kind, const Bytes& payload) {
    Bytes bytes = header(static_cast<std::uint32_t>(payload.size() + 1));
    bytes.push_back(kind);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// How a transport hands its bytes over.
enum class Way { read, copied, lent };

const char* nameOf(Way way) {
    switch (way) {
        case Way::read:
            return "read";
        case Way::copied:
            return "copied";
        case Way::lent:
            return "lent";
    }
    return "?";
}

// Feeds through prepare/commit, as the stream reader does, at most `most` bytes a read.
void feed(FrameDecoder& decoder, const Bytes& bytes, std::size_t most = SIZE_MAX) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Each prepare is paired with one commit of the bytes really written, which may be fewer
        // than the space offered. An empty space would make this loop run forever, hence the
        // check; it leaves only this function, not the test that called it.
        auto space = decoder.prepare();
        ASSERT_FALSE(space.empty());
        const std::size_t count = std::min({space.size(), bytes.size() - at, most});
        std::memcpy(space.data(), bytes.data() + at, count);
        decoder.commit(count);
        at += count;
    }
}

// Takes frames until next gives something else, which is either a need for more bytes or a
// malformed stream. The flag is written on each call, so it also goes back to false when the
// stream is still good.
std::vector<FrameDecoder::Frame> drain(FrameDecoder& decoder, bool* malformed = nullptr) {
    std::vector<FrameDecoder::Frame> frames;
    for (;;) {
        Output output = decoder.next();
        if (auto* f = std::get_if<FrameDecoder::Frame>(&output)) {
            frames.push_back(std::move(*f));
            continue;
        }
        if (malformed) *malformed = std::holds_alternative<FrameDecoder::Malformed>(output);
        return frames;
    }
}

TEST(FrameDecoder, CutsFramesWhateverThePiecesAndWhicheverWayTheyArrive) {
    // The sizes cover a short payload, none at all, two large ones and a single byte, so that
    // small frames follow large ones and the other way round.
    const std::vector<std::pair<std::uint8_t, Bytes>> sent{
        {0x10, Bytes{'a', 'b', 'c'}}, {0x13, {}}, {0x11, Bytes(70'000, 0x5a)}, {0x12, Bytes(600'000, 0x33)}, {0x01, {7}}};
    Bytes stream;
    for (auto& [kind, payload] : sent) {
        auto bytes = frame(kind, payload);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // Pins the helper to bytes written out by hand; otherwise a mistake in it could pass unnoticed
    // in the tests that build on it.
    ASSERT_EQ(frame(0x10, Bytes{'a', 'b', 'c'}), (Bytes{0, 0, 0, 4, 0x10, 'a', 'b', 'c'}));
    // Pieces of 1 and 3 split even the length field, those of 4096 and 100'000 cut payloads and
    // join small frames, and SIZE_MAX hands over the whole stream at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{100'000}, SIZE_MAX}) {
        for (Way way : {Way::read, Way::copied, Way::lent}) {
            FrameDecoder decoder;
            std::vector<FrameDecoder::Frame> frames;
            for (std::size_t at = 0; at < stream.size(); at += std::min(piece, stream.size() - at)) {
                const std::size_t count = std::min(piece, stream.size() - at);
                // A copy for this round only. It is overwritten after the drain, so a frame that
                // still pointed into it would fail the comparison below.
                Bytes part(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + count));
                if (way == Way::copied) {
                    decoder.append(part);
                } else if (way == Way::lent) {
                    decoder.lend(part);
                } else {
                    feed(decoder, part);
                }
                // Must come before the piece is overwritten, because lent bytes have to stay as
                // they are until the decoder has used them.
                auto more = drain(decoder);
                for (auto& f : more) frames.push_back(std::move(f));
                // Once drained, the decoder holds nothing of a lent piece.
                std::fill(part.begin(), part.end(), 0xEE);
            }
            ASSERT_EQ(frames.size(), sent.size()) << "pieces of " << piece << ", " << nameOf(way);
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(frames[i].kind, sent[i].first);
                EXPECT_EQ(frames[i].payload, sent[i].second) << "frame " << i << ", pieces of " << piece;
            }
            EXPECT_EQ(decoder.pendingBytes(), 0u);
        }
    }
}

// A reader that has stopped for want of room still finishes the frame it is
// in: it asks exactly for what that frame lacks, so it never starts the next.
TEST(FrameDecoder, SaysWhatTheFrameThatHasBegunStillLacks) {
    const Bytes first = frame(0x10, Bytes(100'000, 0x21));
    const Bytes second = frame(0x10, Bytes{'z'});
    Bytes stream = first;
    stream.insert(stream.end(), second.begin(), second.end());
    for (Way way : {Way::read, Way::lent}) {
        // The cuts fall before anything, inside the length, right after it, after the kind byte,
        // in the payload twice, exactly between the frames, and three bytes into the second
        // length.
        for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{5}, std::size_t{9},
                                std::size_t{70'000}, first.size(), first.size() + 3}) {
            FrameDecoder decoder;
            const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
            if (way == Way::lent) {
                decoder.lend(part);
            } else {
                feed(decoder, part);
            }
            // Whole frames are there to take before anything is missing.
            const auto whole = drain(decoder);
            // Ends the loan before more bytes are fed; what was left of the piece still counts
            // towards the frame that has begun.
            decoder.release();
            std::size_t used = 0;
            for (const auto& f : whole) used += f.payload.size() + 5;
            // Bytes that belong to a frame not yet whole. With a cut at 100'008 the first frame
            // took 100'005, so 3 are left.
            const std::size_t begun = cut - used;
            const std::size_t frameSize = cut < first.size() ? first.size() : second.size();
            std::size_t expected = 0;
            if (begun > 0 && begun < 4) {
                // Until the length is complete only its missing bytes can be known: 3 begun bytes
                // lack 1. Once it is there, the whole rest is asked for: a cut at 70'000 lacks
                // 100'005 - 70'000 = 30'005.
                expected = 4 - begun;
            } else if (begun >= 4) {
                expected = frameSize - begun;
            }
            EXPECT_EQ(decoder.bytesToFinishFrame(), expected) << "cut at " << cut << ", " << nameOf(way);
            // Exactly that much more (a length first, then the rest) completes it.
            Bytes more(stream.begin() + static_cast<long>(cut),
                       stream.begin() + static_cast<long>(std::min(stream.size(), cut + expected)));
            feed(decoder, more);
            if (begun > 0 && begun < 4) {
                EXPECT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
                // Now that the length can be read, the answer changes from the rest of the length
                // to the rest of the frame: 100'001 bytes for the first one, 2 for the second.
                EXPECT_EQ(decoder.bytesToFinishFrame(), frameSize - 4) << "cut at " << cut;
            } else if (begun >= 4) {
                EXPECT_TRUE(std::holds_alternative<FrameDecoder::Frame>(decoder.next())) << "cut at " << cut;
                EXPECT_EQ(decoder.bytesToFinishFrame(), 0u);
            }
        }
    }
}

TEST(FrameDecoder, LengthsOutsideTheLimitAreMalformedAsSoonAsTheHeaderIsThere) {
    struct Case {
        std::uint32_t limit;
        std::uint32_t length;
        bool accepted;
    };
    // The limit itself is still allowed and one more is not, both for the largest limit of
    // 33'554'432 and for a lower one. Zero is refused under any limit, since a frame has at least
    // its kind byte.
    const Case cases[] = {{FrameDecoder::maxFrameLength, 0, false},
                          {FrameDecoder::maxFrameLength, 1, true},
                          {FrameDecoder::maxFrameLength, 33'554'432, true},
                          {FrameDecoder::maxFrameLength, 33'554'433, false},
                          {FrameDecoder::maxFrameLength, 0xffffffff, false},
                          {65'536, 65'536, true},
                          {65'536, 65'537, false}};
    for (const auto& c : cases) {
        FrameDecoder decoder;
        decoder.setLimit(c.limit);
        feed(decoder, header(c.length));  // the header alone: no kind byte, no payload yet
        Output output = decoder.next();
        // An accepted length is still waiting for its bytes here, so the check is only that it
        // isn't malformed.
        EXPECT_EQ(std::holds_alternative<FrameDecoder::Malformed>(output), !c.accepted) << "L=" << c.length;
        if (!c.accepted) {
            // Final: later bytes change nothing, and lent ones aren't kept.
            const Bytes more = frame(0x10, Bytes(1000, 1));
            decoder.lend(more);
            decoder.release();
            EXPECT_EQ(decoder.heldBytes(), 0u);
            feed(decoder, frame(0x10, {1}));
            // Even a well-formed frame can't bring the decoder back, because after a bad length
            // nobody knows where the next frame starts.
            EXPECT_TRUE(std::holds_alternative<FrameDecoder::Malformed>(decoder.next()));
        }
    }
}

// The second frame announces 70'001, which is over 65'536 but within the largest limit, so only
// the raise decides its fate.
TEST(FrameDecoder, ALimitRaisedAfterAFrameAppliesToTheNextOneAlreadyBuffered) {
    Bytes stream = frame(0x01, Bytes(10, 1));
    auto big = frame(0x10, Bytes(70'000, 2));
    stream.insert(stream.end(), big.begin(), big.end());
    for (bool raise : {true, false}) {
        FrameDecoder decoder;
        decoder.setLimit(65'536);
        // Both frames are in the decoder before the first is taken. The second length must
        // therefore be judged when next reaches it, not when its bytes arrive.
        decoder.append(stream);
        ASSERT_TRUE(std::holds_alternative<FrameDecoder::Frame>(decoder.next()));
        if (raise) decoder.setLimit(FrameDecoder::maxFrameLength);
        Output second = decoder.next();
        EXPECT_EQ(std::holds_alternative<FrameDecoder::Frame>(second), raise);
        EXPECT_EQ(std::holds_alternative<FrameDecoder::Malformed>(second), !raise);
    }
}

TEST(FrameDecoder, MemoryFollowsTheBytesThatArrivedNotTheLengthAnnounced) {
    FrameDecoder decoder;
    // The largest length allowed, followed by a kind byte and no payload, so that everything held
    // beyond these five bytes would be due to the announcement alone.
    Bytes start = header(FrameDecoder::maxFrameLength);
    start.push_back(0x11);
    feed(decoder, start);
    EXPECT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
    // Announcing 32 MiB costs no more than the read buffer.
    EXPECT_LE(decoder.heldBytes(), FrameDecoder::largestChunk);

    // Then 1 MiB of it, in reads as large as offered: held memory stays within
    // twice what arrived plus one read.
    const Bytes chunk(1 << 20, 0x77);
    std::size_t arrived = 0;
    while (arrived < chunk.size()) {
        auto space = decoder.prepare();
        const std::size_t count = std::min(space.size(), chunk.size() - arrived);
        std::memcpy(space.data(), chunk.data() + arrived, count);
        decoder.commit(count);
        arrived += count;
        // The frame can't complete here: 1 MiB arrives of the 32 announced. Calling next after
        // each read also covers the bookkeeping between reads.
        EXPECT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
        EXPECT_LE(decoder.heldBytes(), 2 * arrived + 2 * FrameDecoder::largestChunk) << "after " << arrived;
    }
    EXPECT_EQ(decoder.pendingBytes(), arrived + 5);  // the header and kind byte too
}

TEST(FrameDecoder, LargePayloadsAreReadStraightIntoPlace) {
    FrameDecoder decoder;
    const Bytes payload(3 * FrameDecoder::largestChunk, 0x42);
    Bytes bytes = frame(0x11, payload);
    // The header and a first slice through the read buffer...
    feed(decoder, Bytes(bytes.begin(), bytes.begin() + 1000));
    // 995 bytes of the payload are in by now, after the length and the kind byte. This call reads
    // the length, which the decoder needs before it can offer space inside the payload.
    ASSERT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
    // ...then reads are offered inside the payload, each as large as a chunk or more.
    std::size_t at = 1000;
    int reads = 0;
    while (at < bytes.size()) {
        auto space = decoder.prepare();
        // Near the end less than directReadLeast may be missing, and then any space that isn't
        // empty will do.
        ASSERT_GE(space.size(), bytes.size() - at < FrameDecoder::directReadLeast ? 1 : FrameDecoder::directReadLeast);
        const std::size_t count = std::min(space.size(), bytes.size() - at);
        std::memcpy(space.data(), bytes.data() + at, count);
        decoder.commit(count);
        at += count;
        ++reads;
    }
    // The payload is three chunks long and its first 995 bytes are already in, so three reads
    // suffice only if they are about a chunk each. Small reads copied through a buffer would need
    // more.
    EXPECT_LE(reads, 3);
    auto frames = drain(decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, payload);
}

TEST(FrameDecoder, BytesWaitingInTheTransportSizeThePayloadAtOnceButNeverPastItsEnd) {
    FrameDecoder decoder;
    const Bytes payload(3 * FrameDecoder::largestChunk, 0x42);
    Bytes bytes = frame(0x11, payload);
    // With no frame begun there is no payload to read into; this turns true once a length has been
    // read and false again when the frame is taken.
    EXPECT_FALSE(decoder.readsIntoPayload());
    feed(decoder, Bytes(bytes.begin(), bytes.begin() + 1000));
    ASSERT_TRUE(std::holds_alternative<FrameDecoder::NeedMore>(decoder.next()));
    ASSERT_TRUE(decoder.readsIntoPayload());
    // The rest of this frame and the next one wait: one read takes this
    // payload's rest, and nothing is held for bytes beyond it.
    auto space = decoder.prepare(bytes.size() - 1000 + 4096);
    // The hint counts 4096 bytes of a following frame, but the space ends with this payload. Bytes
    // of the next frame would otherwise land in this one.
    ASSERT_EQ(space.size(), bytes.size() - 1000);
    EXPECT_LE(decoder.heldBytes(), payload.size() + FrameDecoder::largestChunk);
    std::memcpy(space.data(), bytes.data() + 1000, space.size());
    decoder.commit(space.size());
    auto frames = drain(decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, payload);
    EXPECT_FALSE(decoder.readsIntoPayload());
}

// Bounded fuzzing: random frames in random pieces, with random limits and
// random garbage, checked against a plain reading of the same bytes.
TEST(FrameDecoder, FuzzedStreamsMatchAPlainReading) {
    // The fixed seed gives the same sequence on each run, so the round number in a failure is
    // enough to meet the same stream again.
    std::mt19937 random(20261217);
    for (int round = 0; round < 400; ++round) {
        Bytes stream;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            // About one payload in four may reach 299'999 bytes and the others stay below 200, so
            // both the small and the large paths are taken often.
            const std::size_t size = random() % 4 == 0 ? random() % 300'000 : random() % 200;
            Bytes payload(size);
            for (auto& b : payload) b = static_cast<std::uint8_t>(random());
            auto bytes = frame(static_cast<std::uint8_t>(random()), payload);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        if (random() % 3 == 0) {
            // A damaged byte somewhere, or trailing garbage.
            if (!stream.empty() && random() % 2) {
                // If the byte hit is part of a length, all later frame boundaries move. That's
                // fine, since the expected result is read from the damaged stream too.
                stream[random() % stream.size()] = static_cast<std::uint8_t>(random());
            } else {
                for (int i = static_cast<int>(random() % 9); i > 0; --i) stream.push_back(static_cast<std::uint8_t>(random()));
            }
        }
        // Half of the rounds use a limit between 1 and 400'000. Frames announce up to 300'000, so
        // undamaged ones can be over it as well.
        const std::uint32_t limit = random() % 2 ? FrameDecoder::maxFrameLength : 1 + random() % 400'000;

        // The plain reading.
        std::vector<FrameDecoder::Frame> expected;
        bool expectMalformed = false;
        std::size_t at = 0;
        // The subtraction can't wrap: the position moves only past frames that are wholly there,
        // so it never exceeds the size.
        while (stream.size() - at >= 4) {
            std::uint32_t length = (std::uint32_t{stream[at]} << 24) | (std::uint32_t{stream[at + 1]} << 16) |
                                   (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
            // Checked before asking whether the rest has arrived, as the decoder does: a bad
            // length counts even when nothing follows it. Frames found before it stay expected.
            if (length == 0 || length > limit) {
                expectMalformed = true;
                break;
            }
            // A frame cut short by the end of the stream is neither delivered nor malformed.
            if (stream.size() - at - 4 < length) break;
            // With a length of 4 at position 0 the kind is byte 4 and the payload bytes 5 to 7;
            // the next frame starts at 8.
            expected.push_back({stream[at + 4], Bytes(stream.begin() + static_cast<long>(at + 5),
                                                      stream.begin() + static_cast<long>(at + 4 + length))});
            at += 4 + length;
        }

        FrameDecoder decoder;
        decoder.setLimit(limit);
        std::vector<FrameDecoder::Frame> got;
        bool malformed = false;
        std::size_t fed = 0;
        while (fed < stream.size() && !malformed) {
            const std::size_t piece = std::min<std::size_t>(stream.size() - fed, 1 + random() % 70'000);
            Bytes part(stream.begin() + static_cast<long>(fed), stream.begin() + static_cast<long>(fed + piece));
            // The remainder 0, 1 or 2 matches the three ways in the order they are declared, so a
            // new way needs a new divisor.
            switch (static_cast<Way>(random() % 3)) {
                case Way::copied:
                    decoder.append(part);
                    break;
                case Way::read:
                    feed(decoder, part, 1 + random() % 100'000);
                    break;
                case Way::lent:
                    decoder.lend(part);
                    if (random() % 2) {
                        // The owner stops early and takes its bytes back: what's left is kept.
                        Output first = decoder.next();
                        // Only a frame has to be kept here. A malformed result may be dropped,
                        // because it is final and the drain below meets it again.
                        if (auto* f = std::get_if<FrameDecoder::Frame>(&first)) got.push_back(std::move(*f));
                        decoder.release();
                    }
                    break;
            }
            fed += piece;
            // Also sets the flag that ends the feeding, and runs before the piece is overwritten.
            for (auto& f : drain(decoder, &malformed)) got.push_back(std::move(f));
            std::fill(part.begin(), part.end(), 0xEE);
        }
        ASSERT_EQ(malformed, expectMalformed) << "round " << round;
        // Stops the test when the counts differ, so the loop below can't index past the end of
        // either list.
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, expected[i].kind);
            EXPECT_EQ(got[i].payload, expected[i].payload) << "round " << round << ", frame " << i;
        }
    }
}

}  // namespace
}  // namespace vestrel
