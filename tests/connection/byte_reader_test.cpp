/*
 * Reads integers from a borrowed run of bytes through a position that moves only when a read
 * succeeds. A read that finds too few bytes gives an empty optional, so a caller can try a smaller
 * one at the same place.
 */
#include "connection/byte_reader.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(ByteReader, ReadsBigEndianAndAdvances) {
    const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                          0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xff};
    ByteReader reader(bytes);
    EXPECT_EQ(reader.readUInt8(), 0x01u);
    EXPECT_EQ(reader.readUInt16(), 0x0203u);
    EXPECT_EQ(reader.readUInt32(), 0x04050607u);
    EXPECT_EQ(reader.readUInt64(), 0x08090a0b0c0d0e0full);
    // The widths 1 + 2 + 4 + 8 + 1 use up all 16 bytes.
    EXPECT_EQ(reader.readUInt8(), 0xffu);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(reader.readUInt8(), std::nullopt);
}

TEST(ByteReader, AShortReadReturnsNothingAndLeavesThePosition) {
    const std::vector<std::uint8_t> three{0xab, 0xcd, 0xef};
    ByteReader reader(three);
    EXPECT_EQ(reader.readUInt16(), 0xabcdu);
    // One byte is left and two are asked for, so the position stays at 2 and the last byte can
    // still be read.
    EXPECT_EQ(reader.readUInt16(), std::nullopt);
    EXPECT_EQ(reader.position(), 2u);
    EXPECT_EQ(reader.readUInt8(), 0xefu);

    // The unary plus turns both lambdas into the same function pointer type, which the list needs.
    for (auto read : {+[](ByteReader& r) { return r.readUInt64().has_value(); },
                      +[](ByteReader& r) { return r.readUInt32().has_value(); }}) {
        ByteReader fresh(three);
        EXPECT_FALSE(read(fresh));
        EXPECT_EQ(fresh.position(), 0u);
    }
    ByteReader empty(std::span<const std::uint8_t>{});
    EXPECT_EQ(empty.readUInt8(), std::nullopt);
}

TEST(ByteReader, HighBitsSurvive) {
    // All bits set would show a sign extension or a shift done in too narrow a type.
    const std::vector<std::uint8_t> ones(8, 0xff);
    EXPECT_EQ(ByteReader(ones).readUInt64(), 0xffffffffffffffffull);
    EXPECT_EQ(ByteReader(ones).readUInt32(), 0xffffffffu);
}

}  // namespace
}  // namespace vestrel
