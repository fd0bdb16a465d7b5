/*
 * Checks which fields of the host and viewer payloads may be missing, and what becomes of them
 * when written back. Each payload is decoded or encoded by itself, without a message envelope
 * around it. The recurring pattern is that an optional field reads the same whether missing or
 * null and is left out on output, while a required field, an unknown word or a number out of range
 * fails the whole payload.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json_helpers.hpp"
#include "wire/host_payloads.hpp"

namespace vestrel {
namespace {

using testing::decodeText;
using testing::encodedJson;
using testing::parsed;

const char* macPeer = R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Mac","platform":"mac","model":"macMini","appVersion":"1.0"})";

// Anything extra is placed before the closing brace and must therefore start with a comma.
std::string hostInfoText(std::string_view extra) {
    return std::string(R"({"mac":)") + macPeer + R"(,"osVersion":"Debian GNU/Linux 12","canCaptureScreen":true,"canControl":false)" +
           std::string(extra) + "}";
}

TEST(HostInfo, PresenceRules) {
    auto minimal = decodeText<HostInfo>(hostInfoText(R"(,"otherViewers":[])"));
    ASSERT_TRUE(minimal) << minimal.error().message;
    EXPECT_FALSE(minimal->agents);
    EXPECT_FALSE(minimal->takesRelayOffers);
    EXPECT_FALSE(minimal->relay);
    // The viewer list may be empty, as above, but the key itself is required.
    EXPECT_FALSE(decodeText<HostInfo>(hostInfoText("")));

    // Puts three situations side by side: a filled optional, an address list that is present
    // without entries, and a null wakeAddress. The list has to survive the trip as [], while the
    // null disappears.
    auto full = decodeText<HostInfo>(hostInfoText(
        R"(,"otherViewers":["iPad"],"addresses":[],"relay":{"url":"wss://relay.example/","room":"r1","key":"k"},"agents":true,"takesRelayOffers":false,"wakeAddress":null)"));
    ASSERT_TRUE(full) << full.error().message;
    // The parentheses keep the commas inside the braces from being taken as separators between the
    // macro's arguments.
    EXPECT_EQ(full->relay, (RelayAddress{"wss://relay.example/", "r1", "k"}));
    auto json = encodedJson(*full);
    EXPECT_FALSE(json.contains("wakeAddress"));
    EXPECT_EQ(json["addresses"], Wire::Json::array());
    EXPECT_EQ(json["agents"], true);
    // A false that was received is written out again, so the other side can tell it from a missing
    // key.
    EXPECT_EQ(json["takesRelayOffers"], false);
    EXPECT_EQ(decodeText<HostInfo>(json.dump()).value(), *full);
}

TEST(RelayAddress, KeyIsOptionalAndComparedExactly) {
    auto withoutKey = decodeText<RelayAddress>(R"({"url":"wss://r.example/","room":"a","key":null})");
    ASSERT_TRUE(withoutKey);
    EXPECT_EQ(encodedJson(*withoutKey), parsed(R"({"url":"wss://r.example/","room":"a"})"));
    // A missing key and a present one make different addresses, even though url and room agree.
    EXPECT_NE(*withoutKey, (RelayAddress{"wss://r.example/", "a", ""}));
    EXPECT_FALSE(decodeText<RelayAddress>(R"({"url":"wss://r.example/"})"));
    // Unequal values may share a hash in general, so this asks for more than a container needs:
    // the presence of the key has to feed into the hash.
    EXPECT_NE(std::hash<RelayAddress>{}(*withoutKey), std::hash<RelayAddress>{}(RelayAddress{"wss://r.example/", "a", ""}));
}

TEST(MacStatus, WithoutBatteryIsExactlyTwoKeys) {
    MacStatus status;
    // The exact text has its keys in alphabetical order, which differs from the order in the JSON
    // texts elsewhere. The battery fields must not appear at all.
    EXPECT_EQ(testing::textOf(*Wire::encodeAs(status)), R"({"isDisplayAsleep":false,"isLocked":false})");
    status.batteryLevel = 0.5;
    // Set to false, not left unset, so the key has to be written: presence decides, not the value.
    status.isCharging = false;
    EXPECT_EQ(encodedJson(status), parsed(R"({"batteryLevel":0.5,"isCharging":false,"isLocked":false,"isDisplayAsleep":false})"));
    status.batteryLevel = NAN;
    EXPECT_FALSE(Wire::encodeAs(status));
}

TEST(PeekResult, WithoutPictureStillCarriesStatusAndDisplays) {
    PeekResult peek;
    // Filled by position: id, name, pixel width and height, point width and height, then isMain
    // and isBuiltIn.
    peek.displays.push_back(DisplayInfo{69, "Built-in", 2880, 1800, 1440, 900, true, true});
    auto json = encodedJson(peek);
    EXPECT_FALSE(json.contains("jpeg"));
    EXPECT_TRUE(json.contains("status"));
    EXPECT_EQ(json["displays"].size(), 1u);
    // Three bytes fill one base64 group exactly: FF D8 FF splits into the six-bit values 63, 61,
    // 35 and 63, which are written as /9j/ without padding.
    peek.jpeg = std::vector<uint8_t>{0xFF, 0xD8, 0xFF};
    EXPECT_EQ(encodedJson(peek)["jpeg"], "/9j/");
    auto back = decodeText<PeekResult>(encodedJson(peek).dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->jpeg, peek.jpeg);
    EXPECT_EQ(back->displays, peek.displays);
    // The picture is optional, but a damaged one is not treated as missing. The text is one
    // character short of a group, and that fails the whole result.
    EXPECT_FALSE(decodeText<PeekResult>(R"({"jpeg":"/9j","status":{"isLocked":false,"isDisplayAsleep":false},"displays":[]})"));
}

TEST(DisplayInfo, IdentifierIsUnsigned32) {
    // Ends right after "id": so that each check adds a number and the closing brace. The point
    // height of 1.5 shows that sizes in points may be fractional, while the fractional id below is
    // refused.
    const char* base = R"({"name":"A","pixelWidth":1,"pixelHeight":1,"pointWidth":1,"pointHeight":1.5,"isMain":true,"isBuiltIn":false,"id":)";
    EXPECT_TRUE(decodeText<DisplayInfo>(std::string(base) + "4294967295}"));
    // This is 2^32. Cut down to 32 bits it would become 0 and name a different display, so it must
    // fail instead.
    EXPECT_FALSE(decodeText<DisplayInfo>(std::string(base) + "4294967296}"));
    EXPECT_FALSE(decodeText<DisplayInfo>(std::string(base) + "-1}"));
    EXPECT_FALSE(decodeText<DisplayInfo>(std::string(base) + "1.5}"));
}

TEST(Notice, StrictKindAndRequiredMessage) {
    auto notice = decodeText<Notice>(R"({"kind":"warning","title":"No display","message":"This Mac has no display to show."})");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, Notice::Kind::warning);
    // An unknown kind is an error here; there is no fallback value as there is for the kind of an
    // agent command.
    EXPECT_FALSE(decodeText<Notice>(R"({"kind":"alert","title":"x","message":"y"})"));
    EXPECT_FALSE(decodeText<Notice>(R"({"kind":"info","title":"x"})"));
}

TEST(ViewerPayloads, RelayOfferAndStats) {
    auto offer = decodeText<RelayOffer>(R"({"url":"wss://r.example/","key":""})");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->key, std::optional<std::string>(""));  // kept as given
    EXPECT_EQ(encodedJson(RelayOffer{"wss://r.example/", std::nullopt}), parsed(R"({"url":"wss://r.example/"})"));

    // The number formats are mixed: 1e6 is an exponent form and 12 has no decimal point, yet both
    // must be readable as measurements.
    auto stats = decodeText<ViewerStats>(R"({"framesDecoded":10,"framesDropped":0,"bytesPerSecond":1e6,"roundTripMilliseconds":12})");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->roundTripMilliseconds, 12.0);
    EXPECT_FALSE(decodeText<ViewerStats>(R"({"framesDecoded":10,"framesDropped":0,"bytesPerSecond":1})"));
}

}  // namespace
}  // namespace vestrel
