/*
 * Checks how a peer description is read from JSON, written back, compared and hashed. Reading is
 * strict about required fields, types and enumeration names, but tolerates unknown keys and treats
 * a null optional as absent. Written output is compared as parsed JSON, so key order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "json_helpers.hpp"
#include "wire/peer_info.hpp"

namespace vestrel {
namespace {

using testing::decodeText;
using testing::encodedJson;
using testing::parsed;

// Upper case on purpose: it is the form the writer produces, whichever case was read.
constexpr const char* deviceText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(PeerInfo, OptionalsAbsentMissingOrNull) {
    for (auto text : {R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Phone","platform":"iPhone","appVersion":"1.2"})",
                      R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Phone","platform":"iPhone","appVersion":"1.2","model":null,"modelIdentifier":null,"extra":[1]})"}) {
        auto peer = decodeText<PeerInfo>(text);
        ASSERT_TRUE(peer) << peer.error().message;
        EXPECT_EQ(peer->platform, DevicePlatform::iPhone);
        EXPECT_FALSE(peer->model);
        EXPECT_FALSE(peer->modelIdentifier);
        // Both inputs give the same output: unset optionals are left out and not written as null,
        // and the unknown key "extra" is dropped.
        EXPECT_EQ(encodedJson(*peer), parsed(R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Phone","platform":"iPhone","appVersion":"1.2"})"));
    }
}

TEST(PeerInfo, RoundTripWithEveryField) {
    const char* text =
        R"({"deviceID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"Studio","platform":"mac","model":"unknown","modelIdentifier":"Mac14,13","appVersion":"2.0"})";
    auto peer = decodeText<PeerInfo>(text);
    ASSERT_TRUE(peer) << peer.error().message;
    EXPECT_EQ(peer->model, MacKind::unknown);
    EXPECT_EQ(peer->deviceID, *Uuid::parse(deviceText));
    auto json = encodedJson(*peer);
    EXPECT_EQ(json["deviceID"], deviceText);  // written upper case
    EXPECT_EQ(json["model"], "unknown");
    // Compares decoded values, not text, because the device ID changes case on the first pass.
    EXPECT_EQ(decodeText<PeerInfo>(json.dump()).value(), *peer);
}

TEST(PeerInfo, StrictEnumerationsAndRequiredFields) {
    // In order: wrong case, unknown platform, unknown model, missing appVersion, malformed UUID,
    // number in place of a string, array in place of an object. The unlisted model MacPro is
    // refused; it does not fall back to MacKind::unknown.
    const char* refused[] = {
        R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"P","platform":"iphone","appVersion":"1"})",
        R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"P","platform":"watch","appVersion":"1"})",
        R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"P","platform":"mac","model":"MacPro","appVersion":"1"})",
        R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"P","platform":"mac"})",
        R"({"deviceID":"not-a-uuid","name":"P","platform":"mac","appVersion":"1"})",
        R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":7,"platform":"mac","appVersion":"1"})",
        R"([])",
    };
    for (auto text : refused) EXPECT_FALSE(decodeText<PeerInfo>(text)) << text;
}

TEST(PeerInfo, EqualityAndHashCoverEveryField) {
    PeerInfo a{*Uuid::parse(deviceText), "Phone", DevicePlatform::iPhone, std::nullopt, std::nullopt, "1.0"};
    PeerInfo b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or an unordered_set could hold duplicates. Unequal hashes are
    // not required, so none are asserted.
    EXPECT_EQ(std::hash<PeerInfo>{}(a), std::hash<PeerInfo>{}(b));
    b.appVersion = "1.1";
    EXPECT_NE(a, b);
    PeerInfo c = a;
    // An absent model and MacKind::unknown are different values, so a peer that sent "unknown"
    // does not equal one that sent nothing.
    c.model = MacKind::unknown;
    EXPECT_NE(a, c);
    std::unordered_set<PeerInfo> set{a, b, c};
    EXPECT_EQ(set.size(), 3u);
}

TEST(PeerInfo, EnumerationCasesInOrder) {
    auto kinds = allCases<MacKind>();
    // The count and both ends are fixed, so adding a case or moving the first or last one breaks
    // this test.
    ASSERT_EQ(kinds.size(), 8u);
    EXPECT_EQ(toString(kinds.front()), "macBookPro");
    EXPECT_EQ(toString(kinds.back()), "unknown");
    EXPECT_EQ(fromString<DevicePlatform>("iPad"), DevicePlatform::iPad);
    EXPECT_EQ(fromString<DevicePlatform>("ipad"), std::nullopt);
}

}  // namespace
}  // namespace vestrel
