/*
 * Checks the JSON layer in both directions: text to integers, bytes, UUIDs and payloads, and
 * values back to text. Refusal takes two forms here. The lower-level conversions throw
 * DecodeFailure or EncodeFailure, while base64Decode, Uuid::parse and encodeAs return an empty
 * optional. Most tests pair accepted values with near misses, so loosening a rule by one step
 * breaks a test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json_helpers.hpp"
#include "wire/json_codec.hpp"

namespace vestrel::Wire {
namespace {

using testing::bytesOf;

// Only DecodeFailure becomes nullopt. Any other exception escapes and fails the test, so a refusal
// must come from the codec's own error type.
template <class I>
std::optional<I> readInteger(std::string_view text) {
    try {
        I value{};
        fromWireJson(Json::parse(text), value);
        return value;
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

// Each width: min and max pass, one past either end fails; fractions, strings,
// Booleans and null fail; a whole-valued float passes when exact.
TEST(WireJsonIntegers, RangeCheckedPerWidth) {
    EXPECT_EQ(readInteger<uint16_t>("0"), 0);
    EXPECT_EQ(readInteger<uint16_t>("65535"), 65535);
    EXPECT_EQ(readInteger<uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(readInteger<uint16_t>("-1"), std::nullopt);

    EXPECT_EQ(readInteger<uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(readInteger<uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(readInteger<uint32_t>("-1"), std::nullopt);
    // A minus sign alone is no reason to refuse: -0 equals zero, which fits an unsigned field.
    EXPECT_EQ(readInteger<uint32_t>("-0"), 0u);

    EXPECT_EQ(readInteger<int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(readInteger<int32_t>("2147483647"), INT32_MAX);
    EXPECT_EQ(readInteger<int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(readInteger<int32_t>("-2147483649"), std::nullopt);

    EXPECT_EQ(readInteger<int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(readInteger<int64_t>("9223372036854775807"), INT64_MAX);
    // This is 2^63, which fits uint64_t but not int64_t. A plain cast would wrap it to INT64_MIN.
    EXPECT_EQ(readInteger<int64_t>("9223372036854775808"), std::nullopt);

    EXPECT_EQ(readInteger<uint64_t>("18446744073709551615"), UINT64_MAX);
    // This is 2^64. UINT64_MAX converted to double rounds up to the same value, so a check done in
    // doubles with <= would let it pass.
    EXPECT_EQ(readInteger<uint64_t>("18446744073709551616"), std::nullopt);
    EXPECT_EQ(readInteger<uint64_t>("-1"), std::nullopt);

    for (auto text : {"1.5", "-0.5", "true", "\"5\"", "null", "[]", "{}"}) {
        EXPECT_EQ(readInteger<int64_t>(text), std::nullopt) << text;
        EXPECT_EQ(readInteger<uint32_t>(text), std::nullopt) << text;
    }
    EXPECT_EQ(readInteger<int64_t>("2.0"), 2);
    EXPECT_EQ(readInteger<int64_t>("1e2"), 100);
    // A whole number, 65536, but one past the uint16_t maximum: exponent spelling does not bypass
    // the range check.
    EXPECT_EQ(readInteger<uint16_t>("6.5536e4"), std::nullopt);
    EXPECT_EQ(readInteger<int64_t>("-3.0"), -3);
}

TEST(WireJsonBase64, Rfc4648VectorsBothWays) {
    // Lengths 0 to 6 cover each remainder modulo 3: one byte left over gives two padding signs,
    // two give one, none gives none.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        std::vector<uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(WireJsonBase64, StrictDecoderRefuses) {
    // Covers missing padding, whitespace, the URL-safe characters - and _, padding inside a group,
    // data after padding, and surplus padding. A lone symbol such as A carries 6 bits, too few for
    // a byte.
    for (auto text : {"Zg", "Zg=", "Zm9", " Zm9v", "Zm9v\n", "Zm 9v", "Zm-v", "Zm_v", "Z=9v", "Zg==Zm9v", "====",
                      "Zm9v=", "A==="}) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(WireJsonUuid, EitherCaseInUpperCaseOut) {
    auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(toWireJson(*lower), Json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // Length alone does not decide: the first two are 35 and 37 characters, but the moved hyphen,
    // the underscore, the G and the braces all keep the length at 36.
    for (auto text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
                      "E621E1F8C36C-495A-93FC-0C247A3E6E5F0", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                      "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{621E1F8-C36C-495A-93FC-0C247A3E6E5}", ""}) {
        EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
    }
}

TEST(WireJsonUuid, RandomIsVersionFourAndDistinct) {
    Uuid a = Uuid::random();
    Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    // The top two bits of byte 8 must be binary 10, so the byte lies in 0x80 to 0xBF.
    EXPECT_EQ(a.bytes()[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(a.toString()), a);
    EXPECT_TRUE(a < b || b < a);
    EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(*Uuid::parse(a.toString())));
}

TEST(WireJsonWriter, NonFiniteDoublesFailAndNeverBecomeNull) {
    EXPECT_THROW(toWireJson(std::nan("")), EncodeFailure);
    EXPECT_THROW(toWireJson(INFINITY), EncodeFailure);
    EXPECT_THROW(toWireJson(-INFINITY), EncodeFailure);
    EXPECT_EQ(toWireJson(0.5), Json(0.5));
    // One bad element fails the whole array; no partial output is returned.
    EXPECT_EQ(encodeAs(std::vector<double>{1.0, NAN}), std::nullopt);
}

TEST(WireJsonWriter, InvalidUtf8IsReplaced) {
    Json object = Json::object();
    // The literal is split because a hex escape would otherwise take the b as another digit. 0xFF
    // never occurs in UTF-8, so it becomes U+FFFD, the bytes EF BF BD.
    put(object, "text", std::string("a\xff" "b"));
    EXPECT_EQ(testing::textOf(dumpPayload(object)), "{\"text\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(WireJsonWriter, EmptyObjectIsNotNull) {
    EXPECT_EQ(testing::textOf(dumpPayload(Json::object())), "{}");
}

TEST(WireJsonReader, PayloadThatIsNotJsonFails) {
    for (auto text : {"", "{", "nul", "{\"a\":1}x", "\xff"}) {
        EXPECT_THROW(parsePayload(bytesOf(text)), DecodeFailure) << text;
    }
}

TEST(WireJsonReader, ErrorNamesTheFieldPath) {
    Json json = Json::parse(R"({"ids":[1,-2]})");
    std::vector<uint32_t> ids;
    try {
        field(json, "ids", ids);
        FAIL() << "decoded a negative identifier";
    } catch (const DecodeFailure& failure) {
        // The path index counts from zero, so -2, the second element, is ids[1].
        EXPECT_EQ(failure.message(), "ids[1]: the number -2 is out of range for this field");
    }
}

}  // namespace
}  // namespace vestrel::Wire
