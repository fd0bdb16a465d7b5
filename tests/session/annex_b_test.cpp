/*
 * Feeds Annex B streams to splitAnnexB and compares both outputs byte for byte: the parameter sets
 * taken out and the remaining units, length-prefixed. A second test gives isIdrUnit bare units,
 * without start codes, since the header alone decides.
 */
#include "session/annex_b.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using Bytes = std::vector<uint8_t>;

struct SplitCase {
    const char* name;
    NalCodec codec;
    Bytes stream;
    // Expected as SPS, PPS for H.264 and VPS, SPS, PPS for HEVC, whatever their order in the
    // stream.
    std::vector<Bytes> parameterSets;
    // A four-byte big-endian length replaces either start code: 0, 0, 1, 0x65, 0x88, 0x99 becomes
    // 0, 0, 0, 3, 0x65, 0x88, 0x99.
    Bytes lengthPrefixed;
};

TEST(AnnexBTest, SplitTable) {
    const SplitCase cases[] = {
        {"h264 4-byte codes, sets in order, SEI kept", NalCodec::h264,
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x06, 0x01, 0, 0, 1, 0x65, 0x88, 0x99},
         {{0x67, 0xAA}, {0x68, 0xBB}},
         {0, 0, 0, 2, 0x06, 0x01, 0, 0, 0, 3, 0x65, 0x88, 0x99}},
        {"h264 PPS before SPS comes out SPS first", NalCodec::h264,
         {0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x41, 0x01},
         {{0x67, 0xAA}, {0x68, 0xBB}},
         {0, 0, 0, 2, 0x41, 0x01}},
        {"hevc VPS SPS PPS then IDR", NalCodec::hevc,
         {0, 0, 0, 1, 0x44, 0x01, 0xC0, 0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 1, 0x26,
          0x01, 0xAF},
         {{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC0}},
         {0, 0, 0, 3, 0x26, 0x01, 0xAF}},
        {"delta frame without sets", NalCodec::h264, {0, 0, 0, 1, 0x41, 0x9A, 0x02}, {}, {0, 0, 0, 3, 0x41, 0x9A, 0x02}},
        {"empty input", NalCodec::hevc, {}, {}, {}},
        {"garbage without a start code", NalCodec::h264, {0x12, 0x34, 0x00}, {}, {}},
    };
    for (const auto& c : cases) {
        SplitNalUnits split = splitAnnexB(c.codec, c.stream);
        EXPECT_EQ(split.parameterSets, c.parameterSets) << c.name;
        EXPECT_EQ(split.lengthPrefixed, c.lengthPrefixed) << c.name;
    }
}

TEST(AnnexBTest, IdrTypes) {
    // H.264 keeps the type in the low five bits: 0x65 & 0x1F is 5, 0x41 gives 1.
    EXPECT_TRUE(isIdrUnit(NalCodec::h264, Bytes{0x65}));
    EXPECT_FALSE(isIdrUnit(NalCodec::h264, Bytes{0x41}));
    // HEVC's type sits one bit up: 0x26 >> 1 is 19.
    EXPECT_TRUE(isIdrUnit(NalCodec::hevc, Bytes{0x26, 0x01}));  // IDR_W_RADL
    EXPECT_TRUE(isIdrUnit(NalCodec::hevc, Bytes{0x28, 0x01}));  // IDR_N_LP
    EXPECT_FALSE(isIdrUnit(NalCodec::hevc, Bytes{0x2A, 0x01}));  // CRA
    // No header byte to read, so the answer is false.
    EXPECT_FALSE(isIdrUnit(NalCodec::hevc, Bytes{}));
}

}  // namespace
}  // namespace vestrel
