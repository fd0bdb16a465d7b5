/*
 * Pins the binary layout of audio and video packets byte by byte, then checks where reading and
 * writing refuse. Both formats start with a fixed header, store numbers with the high byte first,
 * and let the payload run to the end of the input. Since the payload has no length field, an empty
 * one is valid, and only a cut header or parameter set can be detected.
 */
#include <gtest/gtest.h>

#include "wire/media_packets.hpp"

namespace vestrel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(AudioPacket, ExampleBytesBothWays) {
    AudioPacket packet{AudioCodec::pcm16, 1, 2, {0xAA, 0xBB, 0xCC, 0xDD}};
    // Byte 0 is the codec, bytes 1 to 8 the time, bytes 9 and 10 the frame count, and data starts
    // at byte 11.
    const Bytes expected{0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x02, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(packet.encoded(), expected);
    auto read = AudioPacket::fromEncoded(expected);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->codec, AudioCodec::pcm16);
    EXPECT_EQ(read->presentationMicros, 1);
    EXPECT_EQ(read->frames, 2);
    EXPECT_EQ(read->data, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST(AudioPacket, ShortInputsAndCodecBytes) {
    // Eleven bytes are exactly the header, so ten are refused and eleven give a packet without
    // data.
    Bytes eleven{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(AudioPacket::fromEncoded(std::span(eleven).first(10)));
    EXPECT_FALSE(AudioPacket::fromEncoded({}));
    auto empty = AudioPacket::fromEncoded(eleven);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->codec, AudioCodec::opus);
    EXPECT_TRUE(empty->data.empty());
    // Of these codes only 2 is what the writer emits for pcm16; the others show that unfamiliar
    // codes are read as pcm16 and not refused.
    for (uint8_t code : {0, 2, 7, 255}) {
        eleven[0] = code;
        EXPECT_EQ(AudioPacket::fromEncoded(eleven)->codec, AudioCodec::pcm16) << int(code);
    }
    AudioPacket opus;
    opus.codec = AudioCodec::opus;
    EXPECT_EQ(opus.encoded()[0], 1);
}

TEST(VideoPacket, HevcKeyFrameExampleBothWays) {
    VideoPacket packet{true, VideoCodec::hevc, 258, 7, {{0x01, 0x02, 0x03}}, {0x09, 0x08}};
    // The flags byte 0x03 carries key frame and HEVC together. Time 258 is 0x0102 at the end of
    // bytes 1 to 8, frame number 7 fills bytes 9 to 12, and byte 13 counts the parameter sets.
    // Each set has a two-byte length, here 0x0003, before its bytes.
    const Bytes expected{0x03, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0x07, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03, 0x09, 0x08};
    auto encoded = packet.encoded();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, expected);
    auto read = VideoPacket::fromEncoded(expected);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isKeyFrame);
    EXPECT_EQ(read->codec, VideoCodec::hevc);
    EXPECT_EQ(read->presentationMicros, 258);
    EXPECT_EQ(read->frameNumber, 7u);
    EXPECT_EQ(read->parameterSets, (std::vector<Bytes>{{0x01, 0x02, 0x03}}));
    EXPECT_EQ(read->data, (Bytes{0x09, 0x08}));
}

TEST(VideoPacket, PlainH264FrameAndNegativeTime) {
    VideoPacket packet{false, VideoCodec::h264, -1, 0xFFFFFFFF, {}, {0x55}};
    auto encoded = packet.encoded();
    ASSERT_TRUE(encoded);
    ASSERT_EQ(encoded->size(), 15u);
    EXPECT_EQ((*encoded)[0], 0x00);
    // The time is signed: -1 in two's complement is eight 0xFF bytes.
    EXPECT_EQ(Bytes(encoded->begin() + 1, encoded->begin() + 9), Bytes(8, 0xFF));
    EXPECT_EQ((*encoded)[13], 0x00);
    EXPECT_EQ((*encoded)[14], 0x55);
    auto read = VideoPacket::fromEncoded(*encoded);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->presentationMicros, -1);
    EXPECT_EQ(read->frameNumber, 0xFFFFFFFFu);
    EXPECT_FALSE(read->isKeyFrame);
}

TEST(VideoPacket, ReaderRefusesWhatIsCutShort) {
    Bytes header{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    EXPECT_FALSE(VideoPacket::fromEncoded(std::span(header).first(13)));
    auto minimal = VideoPacket::fromEncoded(header);
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->parameterSets.empty());
    EXPECT_TRUE(minimal->data.empty());

    // The one set present is complete (length 1, byte 0xAB), but the count promises two, so the
    // packet is refused and not returned with fewer sets.
    Bytes promisesTwo = header;
    promisesTwo[13] = 2;
    promisesTwo.insert(promisesTwo.end(), {0x00, 0x01, 0xAB});
    EXPECT_FALSE(VideoPacket::fromEncoded(promisesTwo));

    // The length says 5 and only two bytes follow.
    Bytes cutSet = header;
    cutSet[13] = 1;
    cutSet.insert(cutSet.end(), {0x00, 0x05, 0x01, 0x02});
    EXPECT_FALSE(VideoPacket::fromEncoded(cutSet));

    // Only half of the two-byte length is there.
    Bytes cutLength = header;
    cutLength[13] = 1;
    cutLength.push_back(0x00);
    EXPECT_FALSE(VideoPacket::fromEncoded(cutLength));
}

TEST(VideoPacket, UnknownFlagBitsAreIgnored) {
    Bytes bytes{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    auto read = VideoPacket::fromEncoded(bytes);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isKeyFrame);
    EXPECT_EQ(read->codec, VideoCodec::hevc);
}

// The count has one byte and each set's length two, so the limits are 255 sets and 65535 bytes.
// Cut to those widths, 256 and 65536 would both become 0 and the reader would misplace everything
// after them, so encoded() returns nothing.
TEST(VideoPacket, WriterRefusesWhatTheLayoutCannotCarry) {
    VideoPacket tooMany;
    tooMany.parameterSets.assign(256, Bytes{0x01});
    EXPECT_FALSE(tooMany.encoded());
    tooMany.parameterSets.resize(255);
    auto fits = tooMany.encoded();
    ASSERT_TRUE(fits);
    EXPECT_EQ(VideoPacket::fromEncoded(*fits)->parameterSets.size(), 255u);

    VideoPacket tooLong;
    tooLong.parameterSets.push_back(Bytes(65536, 0x01));
    EXPECT_FALSE(tooLong.encoded());
    tooLong.parameterSets[0].pop_back();
    auto longest = tooLong.encoded();
    ASSERT_TRUE(longest);
    EXPECT_EQ(VideoPacket::fromEncoded(*longest)->parameterSets[0].size(), 65535u);
}

}  // namespace
}  // namespace vestrel
