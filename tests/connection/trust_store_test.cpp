/*
 * Runs TrustStore against an in-memory keychain, user defaults and cloud store, then looks into
 * those directly to see what was really written. The tests prepare a state by planting items or
 * forcing a status on one keychain scope, call the store, and compare both its answer and what is
 * left behind. Two rules recur: a failing keychain must not be mistaken for an empty one, and
 * unreadable data is copied aside before anything takes its place. Each test builds its own
 * stores, so no state carries over between them.
 */
#include "connection/trust_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "connection/quin_crypto.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/platform/memory_keychain.hpp"
#include "wire/base64.hpp"

namespace vestrel {
namespace {

using Outcome = TrustStore::ReadResult::Outcome;
// The closing `true` or `false` of read, write and add says whether an item is synchronizable.
// Such an item goes to this scope first, and to the device scope when this one lacks its
// entitlement.
constexpr auto trustSync = KeychainScope::synchronizable;
constexpr auto device = KeychainScope::deviceOnly;

// `store` is built from the three members above it, so it has to stay declared after them.
struct Stores {
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    MemoryCloudKeyValueStore cloud;
    TrustStore store{keychain, defaults, cloud};

    // Reads the keychain without going through the store. A missing item gives an empty string, so
    // it looks the same as an empty one.
    std::string item(const std::string& account, KeychainScope scope = device) {
        auto bytes = keychain.item(TrustStore::service, account, scope);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }
    // The copies of an unreadable item kept aside, oldest first.
    std::vector<std::string> keptAside(const std::string& account) {
        std::vector<std::string> names;
        for (auto& name : keychain.accounts(TrustStore::service, device)) {
            if (name.starts_with(account + ".unreadable-")) names.push_back(name);
        }
        // Sorting by name gives oldest first only as long as the suffixes sort in the order the
        // copies were made; the test with five damaged lists checks that by content.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string onlyKeptAside(const std::string& account) {
        // EXPECT rather than ASSERT, which can't be used in a function that returns a value; hence
        // the guard before `front()`.
        auto names = keptAside(account);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : item(names.front());
    }
};

TEST(TrustStore, AccountKeyIsMadeOnceAndCached) {
    Stores s;
    auto key = s.store.accountKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*s.keychain.item(TrustStore::service, "account-key", trustSync), key->copyBytes());
    s.keychain.clearCalls();
    EXPECT_TRUE(*s.store.accountKey() == *key);
    // No keychain call at all: the second key came from the cache. After the reset below, one copy
    // and no add shows that the stored key was read again, not made anew.
    EXPECT_TRUE(s.keychain.calls().empty());
    s.store.resetAccountKeyCache();
    EXPECT_TRUE(*s.store.accountKey() == *key);
    EXPECT_EQ(s.keychain.calls(), std::vector<std::string>{"copy synchronizable account-key"});
}

TEST(TrustStore, AccountKeyOfTheWrongSizeOrAFailingKeychainGivesNone) {
    // One byte either side of the 32 that a key has.
    for (std::size_t size : {31u, 33u}) {
        Stores s;
        s.keychain.setItem(TrustStore::service, "account-key", trustSync, Bytes(size, 1));
        EXPECT_FALSE(s.store.accountKey().has_value());
        EXPECT_EQ(s.keychain.item(TrustStore::service, "account-key", trustSync)->size(), size);  // left alone
    }
    Stores failing;
    failing.keychain.forceStatus(trustSync, KeychainStatus::ioError);
    EXPECT_FALSE(failing.store.accountKey().has_value());
    // `rfind("add", 0)` matches only at the start of the call, so this says that no add was
    // attempted. Making a key while the keychain fails could put a second one beside a key that
    // merely couldn't be read.
    for (const auto& call : failing.keychain.calls()) EXPECT_EQ(call.rfind("add", 0), std::string::npos) << call;
}

TEST(TrustStore, ModeWalk) {
    // iCloud lacking the entitlement: the device scope is used.
    Stores s;
    s.keychain.forceStatus(trustSync, KeychainStatus::missingEntitlement);
    auto key = s.store.accountKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*s.keychain.item(TrustStore::service, "account-key", device), key->copyBytes());

    // One real failure and nothing found elsewhere: failed with that status.
    Stores f;
    // The raw status has to come through in the result. The device scope holds nothing, but "not
    // found" there must not hide the failure here.
    f.keychain.forceStatus(trustSync, -61);
    auto read = f.store.read("account-key", true);
    EXPECT_EQ(read.outcome, Outcome::failed);
    EXPECT_EQ(read.status, -61);
    // A missing entitlement counts as a scope that isn't there, not as a failure, so the same read
    // now ends in notFound.
    f.keychain.forceStatus(trustSync, KeychainStatus::missingEntitlement);
    EXPECT_EQ(f.store.read("account-key", true).outcome, Outcome::notFound);

    // The read-only user-defaults fallback is found last.
    Stores d;
    // The fallback holds base64 text under a prefix plus the item's name, and the read returns it
    // decoded. This keychain is empty, so the search gets as far as the defaults.
    d.defaults.set("quintar.fallback.issued-keys", base64Encode(Bytes{'[', ']'}));
    read = d.store.read("issued-keys", false);
    EXPECT_EQ(read.outcome, Outcome::found);
    EXPECT_EQ(read.bytes, (Bytes{'[', ']'}));
}

TEST(TrustStore, AddThatMeetsAStoredKeyAdoptsIt) {
    Stores s;
    const Bytes stored(32, 0x42);
    // Another caller stores its key between our read and our add.
    s.keychain.forceStatus(trustSync, KeychainStatus::itemNotFound);
    EXPECT_EQ(s.store.read("account-key", true).outcome, Outcome::notFound);
    s.keychain.forceStatus(trustSync, std::nullopt);
    s.keychain.setItem(TrustStore::service, "account-key", trustSync, stored);
    // The add leaves the stored bytes alone, so the account key is the planted 0x42 one and not
    // the one offered here.
    EXPECT_EQ(s.store.add("account-key", Bytes(32, 1), true), TrustStore::AddResult::duplicate);
    EXPECT_EQ(s.store.accountKey()->copyBytes(), stored);
}

TEST(TrustStore, IssuedKeysRoundTripAndAnUnreadableRecordCostsOnlyItsDevice) {
    Stores s;
    // The quarter second is exact in binary, so the date can be compared for equality after its
    // trip through JSON. The closing nullopt is `lastUsed`, which `second` sets to cover the other
    // case.
    TrustStore::IssuedKey first{"1198aa9a12f4c2ef36a551c4", Bytes(32, 7), "Ana's iPhone",
                                *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), DevicePlatform::iPhone,
                                dateFromReferenceSeconds(787000000.25), std::nullopt};
    auto second = first;
    second.keyID = "aaaaaaaaaaaaaaaaaaaaaaaa";
    second.platform = DevicePlatform::vision;
    second.lastUsed = dateFromReferenceSeconds(787000100.5);
    ASSERT_TRUE(s.store.saveIssuedKeys({first, second}).ok());
    auto json = nlohmann::json::parse(s.item("issued-keys"));
    EXPECT_EQ(json[0]["deviceID"], "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(json[0]["key"], base64Encode(Bytes(32, 7)));
    EXPECT_DOUBLE_EQ(json[0]["pairedAt"].get<double>(), 787000000.25);
    // A date that was never set is left out, not written as null.
    EXPECT_FALSE(json[0].contains("lastUsed"));
    EXPECT_DOUBLE_EQ(json[1]["lastUsed"].get<double>(), 787000100.5);
    EXPECT_EQ(s.store.loadIssuedKeys(), (std::vector<TrustStore::IssuedKey>{first, second}));

    // One record that can't be read is dropped; the others keep their keys,
    // and the list as it was is kept aside.
    auto third = first;
    third.keyID = "cccccccccccccccccccccccc";
    ASSERT_TRUE(s.store.saveIssuedKeys({first, second, third}).ok());
    json = nlohmann::json::parse(s.item("issued-keys"));
    // Each row spoils one field of the middle record, so `first` and `third` must survive on
    // either side of it. The nullptr becomes a JSON null.
    for (const auto& [field, bad] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"platform", "toaster"}, {"pairedAt", "yesterday"}, {"key", "not base64!"}, {"deviceID", nullptr}}) {
        SCOPED_TRACE(field);
        Stores damaged;
        auto broken = json;
        broken[1][field] = bad;
        const std::string text = broken.dump();
        damaged.keychain.setItem(TrustStore::service, "issued-keys", device, Bytes(text.begin(), text.end()));
        EXPECT_EQ(damaged.store.loadIssuedKeys(), (std::vector<TrustStore::IssuedKey>{first, third}));
        EXPECT_EQ(nlohmann::json::parse(damaged.onlyKeptAside("issued-keys")), broken);
        // Loading doesn't write the shortened list back, so the item still holds all three
        // records, the broken one included.
        EXPECT_EQ(nlohmann::json::parse(damaged.item("issued-keys")), broken) << "the list itself is left as it was";
    }
    // A list that isn't a list at all is set aside whole.
    for (const std::string text : {"{\"keyID\": \"x\"}", "[1, 2"}) {
        Stores damaged;
        damaged.keychain.setItem(TrustStore::service, "issued-keys", device, Bytes(text.begin(), text.end()));
        EXPECT_TRUE(damaged.store.loadIssuedKeys().empty()) << text;
        EXPECT_EQ(damaged.onlyKeptAside("issued-keys"), text);
    }
}

TEST(TrustStore, DatesADateCantHoldMakeTheirRecordDamaged) {
    // Within range at both ends of what the clock holds, and beyond it.
    EXPECT_TRUE(dateInRange(8.0e9));
    EXPECT_TRUE(dateInRange(-8.0e9));
    // 1e11 seconds is over 3,000 years, against about 250 for the 8.0e9 accepted above.
    for (double bad : {1e300, -1e300, 1e11, -1e11, std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(dateInRange(bad)) << bad;
    }
    for (const char* field : {"pairedAt", "lastUsed"}) {
        Stores s;
        auto json = nlohmann::json::array({{{"keyID", "1198aa9a12f4c2ef36a551c4"},
                                            {"key", base64Encode(Bytes(32, 7))},
                                            {"deviceName", "Ana's iPhone"},
                                            {"deviceID", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
                                            {"platform", "iPhone"},
                                            {"pairedAt", 787000000.0}}});
        // 1e300 is a valid JSON number, so only the range check can refuse it. `lastUsed` isn't in
        // the record above and is added here: a bad optional date costs the whole record, not just
        // that field.
        json[0][field] = 1e300;
        const std::string text = json.dump();
        s.keychain.setItem(TrustStore::service, "issued-keys", device, Bytes(text.begin(), text.end()));
        EXPECT_TRUE(s.store.loadIssuedKeys().empty()) << field;
        EXPECT_EQ(nlohmann::json::parse(s.onlyKeptAside("issued-keys")), json) << field;
    }
}

TEST(TrustStore, RelayRoomIsMadeOnlyWhenNoneIsStored) {
    Stores s;
    auto room = s.store.relayRoom();
    ASSERT_TRUE(room.ok());
    EXPECT_EQ(room->room.size(), 22u);
    EXPECT_EQ(room->token.size(), 43u);
    EXPECT_EQ(room->room.find_first_of("+/="), std::string::npos);
    // The second call returns what the first one stored.
    EXPECT_EQ(*s.store.relayRoom(), *room);

    // A failing keychain is an error, and the stored room survives it.
    s.keychain.forceStatus(device, KeychainStatus::ioError);
    // Failing here, rather than making a room, is what keeps the stored one: it is back as soon as
    // the keychain answers again.
    EXPECT_FALSE(s.store.relayRoom().ok());
    s.keychain.forceStatus(device, std::nullopt);
    EXPECT_EQ(*s.store.relayRoom(), *room);

    // Unreadable bytes: kept aside, and a new room is made.
    s.keychain.setItem(TrustStore::service, "relay-room", device, Bytes{'x'});
    auto fresh = s.store.relayRoom();
    ASSERT_TRUE(fresh.ok());
    EXPECT_NE(fresh->room, room->room);
    EXPECT_EQ(s.onlyKeptAside("relay-room"), "x");

    // A new room that can't be stored is an error too: it would change at the next start.
    Stores failing;
    failing.keychain.forceStatus(device, KeychainStatus::itemNotFound);  // reads find nothing, writes fail
    EXPECT_FALSE(failing.store.relayRoom().ok());
}

TEST(TrustStore, EveryUnreadableListIsKeptUnderANameOfItsOwnAndTheNewestThreeStay) {
    Stores s;
    std::vector<std::string> damaged;
    for (int i = 0; i < 5; ++i) {
        // Numbered, so that each copy can be told from the others by its text.
        damaged.push_back("[not a list " + std::to_string(i));
        s.keychain.setItem(TrustStore::service, "issued-keys", device, Bytes(damaged[i].begin(), damaged[i].end()));
        EXPECT_TRUE(s.store.loadIssuedKeys().empty());
        auto kept = s.keptAside("issued-keys");
        ASSERT_EQ(kept.size(), std::min<std::size_t>(i + 1, 3));
        // A second failure never overwrites the first copy; the oldest go first.
        for (std::size_t k = 0; k < kept.size(); ++k) {
            // The kept copies are the tail of `damaged`. At i = 4 there are five texts and three
            // copies, so k = 0 is compared with index 5 - 3 + 0 = 2, and texts 2, 3 and 4 remain.
            EXPECT_EQ(s.item(kept[k]), damaged[damaged.size() - kept.size() + k]) << i;
        }
    }
}

TEST(TrustStore, WritesThatFailAreReported) {
    Stores s;
    s.keychain.forceStatus(device, KeychainStatus::ioError);
    EXPECT_FALSE(s.store.write("issued-keys", Bytes{'x'}, false).ok());
    // Even an empty list is written, so the failure shows here too.
    EXPECT_FALSE(s.store.saveIssuedKeys({}).ok());
    // A synchronizable item falls back to this device's scope only when that one works.
    s.keychain.forceStatus(trustSync, KeychainStatus::missingEntitlement);
    EXPECT_FALSE(s.store.write("account-key", Bytes(32, 1), true).ok());
    s.keychain.forceStatus(device, std::nullopt);
    EXPECT_TRUE(s.store.write("account-key", Bytes(32, 1), true).ok());
    // `item` looks in the device scope by default, so this shows where the fallback put the key.
    EXPECT_EQ(s.item("account-key"), std::string(32, '\x01'));
}

TEST(TrustStore, DeviceIdentifierIsReplacedWhenUnreadable) {
    Stores s;
    s.defaults.set("quintar.deviceID", "not a uuid");
    const Uuid id = s.store.deviceID();
    // The replacement is stored, not just returned; otherwise the next call would give another
    // identifier.
    EXPECT_EQ(s.defaults.string("quintar.deviceID"), id.toString());
    EXPECT_EQ(s.store.deviceID(), id);
}

TEST(TrustStore, PublishesTheDirectoryRecordUnderItsKey) {
    Stores s;
    MacDirectoryRecord record;
    record.deviceID = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    record.name = "Studio";
    record.kind = MacKind::macMini;
    record.osVersion = "Debian GNU/Linux 12 (bookworm)";
    record.hostVersion = "1.0";
    record.accountKeyID = "1198aa9a12f4c2ef36a551c4";
    record.lastSeen = dateFromReferenceSeconds(10);
    record.addresses = {"192.168.1.20:51515"};
    s.store.publish(record);
    // The key carries the identifier in upper case although it was parsed from lower case. Whoever
    // looks a record up must spell it the same way.
    auto stored = s.cloud.string("mac.7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    ASSERT_TRUE(stored.has_value());
    auto bytes = base64Decode(*stored);
    auto json = nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(json["kind"], "macMini");
    EXPECT_EQ(json["lastSeen"], 10.0);
    // Fields the record leaves unset are absent from the JSON, not null.
    EXPECT_FALSE(json.contains("wakeAddress"));
    EXPECT_FALSE(json.contains("modelIdentifier"));
    EXPECT_FALSE(json.contains("relay"));
    // Publishing one record asks the cloud store to synchronize once.
    EXPECT_EQ(s.cloud.synchronizeCount(), 1);
}

}  // namespace
}  // namespace vestrel
