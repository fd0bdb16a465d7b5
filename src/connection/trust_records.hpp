#pragma once
// The records the trust store keeps, with their stored JSON form (a plain
// JSON object per record, not the wire coders): UUIDs as upper-case text,
// dates as seconds since 2001-01-01 00:00:00 UTC (a JSON number with
// fraction), bytes as padded standard base64, enumerations by case name,
// absent optionals left out and read as missing or null.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "connection/crypto_primitives.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "base/result.hpp"
#include "wire/peer_info.hpp"
#include "wire/relay_address.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

using Date = std::chrono::system_clock::time_point;

// Seconds since 2001-01-01 00:00:00 UTC, and back.
double referenceDateSeconds(Date date);
Date dateFromReferenceSeconds(double seconds);
// The same, or none when the seconds are not finite or fall outside what a
// Date can hold (a damaged record).
std::optional<Date> dateInRange(double referenceSeconds);

namespace TrustRecords {

// A key issued to one paired device.
struct IssuedKey {
    std::string keyID;
    Bytes key;  // secret: 32 bytes
    std::string deviceName;
    Uuid deviceID;
    DevicePlatform platform = DevicePlatform::iPhone;
    Date pairedAt;
    std::optional<Date> lastUsed;

    bool operator==(const IssuedKey&) const = default;
};

// This Mac's place on a relay: the room's name and the token of its hello (secret).
struct RelayRoom {
    std::string room;
    std::string token;

    bool operator==(const RelayRoom&) const = default;
};

nlohmann::json toJson(const IssuedKey& key);
nlohmann::json toJson(const RelayRoom& room);
// The readable records of a stored list of issued keys, and for each record
// that can't be read, what it is and why (never its key). An error when the
// text isn't a list at all.
struct DecodedIssuedKeys {
    std::vector<IssuedKey> keys;
    std::vector<std::string> dropped;
};
Result<DecodedIssuedKeys> decodeIssuedKeys(const std::string& json);
Result<RelayRoom> decodeRelayRoom(const std::string& json);

}  // namespace TrustRecords

// This Mac's entry for the owner's other devices.
struct MacDirectoryRecord {
    Uuid deviceID;
    std::string name;
    MacKind kind = MacKind::unknown;
    std::optional<std::string> modelIdentifier;
    std::string osVersion;
    std::string hostVersion;
    std::string accountKeyID;
    Date lastSeen;
    std::vector<std::string> addresses;
    std::optional<std::string> wakeAddress;
    std::optional<RelayAddress> relay;  // carries the relay key: the store is private

    bool operator==(const MacDirectoryRecord&) const = default;

    // "mac." + the upper-case device identifier.
    std::string storeKey() const;
    nlohmann::json toJson() const;
    // Replaces this Mac's record in the cloud key-value store (the record's
    // JSON bytes as base64 text); other Macs' records are untouched.
    void publish(CloudKeyValueStore& store) const;
};

}  // namespace vestrel
