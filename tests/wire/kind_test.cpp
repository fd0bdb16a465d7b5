/*
 * Checks the mapping between a kind and its byte in both directions, including bytes next to the
 * assigned ones.
 */
#include <gtest/gtest.h>

#include "wire/kind.hpp"

namespace vestrel::Wire {
namespace {

TEST(WireKind, EveryByteNamesAtMostOneKind) {
    struct Case {
        uint8_t byte;
        std::optional<Kind> kind;
    };
    const Case cases[] = {
        {0x01, Kind::handshake}, {0x10, Kind::control}, {0x11, Kind::video}, {0x12, Kind::audio},
        {0x13, Kind::input},     {0x00, std::nullopt},  {0x02, std::nullopt}, {0x0F, std::nullopt},
        {0x14, std::nullopt},    {0xFF, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindFromByte(c.byte), c.kind) << "byte " << int(c.byte);
        if (c.kind) {
            EXPECT_EQ(toByte(*c.kind), c.byte);
        }
    }
    int named = 0;
    // Each byte that maps to a kind adds 1, so a newly assigned byte breaks the total even if the
    // table above omits it.
    for (int b = 0; b < 256; ++b) named += kindFromByte(static_cast<uint8_t>(b)).has_value();
    EXPECT_EQ(named, 5);
}

}  // namespace
}  // namespace vestrel::Wire
