/*
 * Converts the trust store's records between their structs and stored JSON, and dates between
 * system_clock and seconds since 2001. Reading goes through small helpers that throw on a missing
 * or mistyped field; the two decode functions catch those exceptions, so callers get a Result
 * instead. A list of issued keys is read record by record and survives a bad one, while a relay
 * room is read whole or not at all. The directory record is only written here: publish encodes it
 * and puts it in the cloud store.
 */
#include "connection/trust_records.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "wire/base64.hpp"

namespace vestrel {
namespace {

// From 1970 to 2001 there are 31 years with 8 leap days: 11,323 days × 86,400 seconds.
constexpr double referenceEpochUnixSeconds = 978307200.0;

// A null counts as missing. The reference points into object, so it's good only as long as object
// lives.
const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw std::runtime_error(std::string(key) + " is missing");
    return *it;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    const auto& value = required(object, key);
    if (!value.is_string()) throw std::runtime_error(std::string(key) + " isn't text");
    return value.get<std::string>();
}

// The range check comes before the conversion because casting a double that doesn't fit the
// clock's integer count is undefined behaviour.
Date requiredDate(const nlohmann::json& value, const char* key) {
    auto date = value.is_number() ? dateInRange(value.get<double>()) : std::nullopt;
    if (!date) throw std::runtime_error(std::string(key) + " isn't a date");
    return *date;
}

// Throws on the first field that doesn't fit. The messages name the field and never its value,
// because decodeIssuedKeys copies them into texts that get logged, and one of the fields is the
// key.
TrustRecords::IssuedKey issuedKeyFrom(const nlohmann::json& object) {
    if (!object.is_object()) throw std::runtime_error("an issued key isn't an object");
    TrustRecords::IssuedKey key;
    key.keyID = requiredString(object, "keyID");
    auto bytes = base64Decode(requiredString(object, "key"));
    if (!bytes) throw std::runtime_error("key isn't base64");
    key.key = std::move(*bytes);
    key.deviceName = requiredString(object, "deviceName");
    auto id = Uuid::parse(requiredString(object, "deviceID"));
    if (!id) throw std::runtime_error("deviceID isn't a UUID");
    key.deviceID = *id;
    auto platform = fromString<DevicePlatform>(requiredString(object, "platform"));
    if (!platform) throw std::runtime_error("platform names no case");
    key.platform = *platform;
    key.pairedAt = requiredDate(required(object, "pairedAt"), "pairedAt");
    // The one optional field: missing and null both leave it empty, but a value of another type
    // still fails the record.
    if (auto it = object.find("lastUsed"); it != object.end() && !it->is_null())
        key.lastUsed = requiredDate(*it, "lastUsed");
    return key;
}

}  // namespace

double referenceDateSeconds(Date date) {
    const double unix = std::chrono::duration<double>(date.time_since_epoch()).count();
    return unix - referenceEpochUnixSeconds;
}

// NaN and infinities are refused first, then the limits are compared in Unix seconds, since that
// is what a Date counts.
std::optional<Date> dateInRange(double referenceSeconds) {
    if (!std::isfinite(referenceSeconds)) return std::nullopt;
    const double unix = referenceSeconds + referenceEpochUnixSeconds;
    // A margin of a second inside the limits, so rounding can't carry the conversion over.
    using Seconds = std::chrono::duration<double>;
    const double latest = std::chrono::duration_cast<Seconds>(Date::duration::max()).count() - 1;
    const double earliest = std::chrono::duration_cast<Seconds>(Date::duration::min()).count() + 1;
    if (!(unix < latest && unix > earliest)) return std::nullopt;
    return dateFromReferenceSeconds(referenceSeconds);
}

// Doesn't check the range: numbers read from storage go through dateInRange first. The cast drops
// whatever is finer than the clock's tick.
Date dateFromReferenceSeconds(double seconds) {
    const auto unix = std::chrono::duration<double>(seconds + referenceEpochUnixSeconds);
    return Date(std::chrono::duration_cast<Date::duration>(unix));
}

namespace TrustRecords {

nlohmann::json toJson(const IssuedKey& key) {
    nlohmann::json json = {{"keyID", key.keyID},
                           {"key", base64Encode(key.key)},
                           {"deviceName", key.deviceName},
                           {"deviceID", key.deviceID.toString()},
                           {"platform", std::string(toString(key.platform))},
                           {"pairedAt", referenceDateSeconds(key.pairedAt)}};
    if (key.lastUsed) json["lastUsed"] = referenceDateSeconds(*key.lastUsed);
    return json;
}

nlohmann::json toJson(const RelayRoom& room) { return {{"room", room.room}, {"token", room.token}}; }

// Parsing is told not to throw, so broken text comes back as a discarded value. An empty array is
// a valid list and gives no keys and no drops.
Result<DecodedIssuedKeys> decodeIssuedKeys(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return makeError("The issued keys aren't a JSON array.");
    // One damaged record costs that one device its pairing, not every device.
    DecodedIssuedKeys decoded;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto& item = json[i];
        try {
            decoded.keys.push_back(issuedKeyFrom(item));
        } catch (const std::exception& e) {
            // Counts from 1 for the reader: a bad date in the third of five records gives "record
            // 3 of 5 (name): pairedAt isn't a date".
            std::string which = "record " + std::to_string(i + 1) + " of " + std::to_string(json.size());
            // The record may be damaged in any way, so the name is added only if the item is an
            // object and holds it as text. It is escaped because it comes from stored data and
            // ends up in a log line.
            if (auto name = item.is_object() ? item.find("deviceName") : item.end();
                name != item.end() && name->is_string()) {
                which += " (" + escapedForLog(name->get<std::string>()) + ")";
            }
            decoded.dropped.push_back(which + ": " + e.what());
        }
    }
    return decoded;
}

// Both fields must be present and be text; unlike a list of keys, half a room is of no use.
Result<RelayRoom> decodeRelayRoom(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return makeError("The relay room isn't a JSON object.");
    try {
        return RelayRoom{requiredString(json, "room"), requiredString(json, "token")};
    } catch (const std::exception& e) {
        return makeError(std::string("The relay room can't be read: ") + e.what() + ".");
    }
}

}  // namespace TrustRecords

// Built from the identifier alone, so a Mac that changes its name or addresses still replaces its
// own entry.
std::string MacDirectoryRecord::storeKey() const { return "mac." + deviceID.toString(); }

nlohmann::json MacDirectoryRecord::toJson() const {
    nlohmann::json json = {{"deviceID", deviceID.toString()},
                           {"name", name},
                           {"kind", std::string(toString(kind))},
                           {"osVersion", osVersion},
                           {"hostVersion", hostVersion},
                           {"accountKeyID", accountKeyID},
                           {"lastSeen", referenceDateSeconds(lastSeen)},
                           {"addresses", addresses}};
    if (modelIdentifier) json["modelIdentifier"] = *modelIdentifier;
    if (wakeAddress) json["wakeAddress"] = *wakeAddress;
    if (relay) json["relay"] = toWireJson(*relay);
    return json;
}

// Bytes that aren't valid UTF-8, in a name for instance, are replaced while dumping; the library's
// default would throw and the record would go unpublished.
void MacDirectoryRecord::publish(CloudKeyValueStore& store) const {
    std::string text;
    try {
        text = toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;  // nothing is published when the record can't be written
    }
    store.set(storeKey(), base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    store.synchronize();
}

}  // namespace vestrel
