/*
 * Converts the host and viewer records to and from JSON through the checked field and put helpers.
 * Each reader first insists on an object, then fills the record key by key; the member's type
 * picks the rule, so a plain member must be present and a std::optional one may be missing or
 * null. Writers build a fresh object and leave out absent optionals. The key strings have to stay
 * identical in both directions of a pair. Failures are thrown, for decodeAs and encodeAs to catch.
 */
#include "wire/host_payloads.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

using Wire::field;
using Wire::Json;
using Wire::put;

// Members are assigned as they are read, so a throw part way leaves out partly filled.
void fromWireJson(const Json& json, HostInfo& out) {
    // Without this check a non-object would be reported as a missing mac, since find on it yields
    // end().
    Wire::expectObject(json);
    field(json, "mac", out.mac);
    field(json, "osVersion", out.osVersion);
    field(json, "canCaptureScreen", out.canCaptureScreen);
    field(json, "canControl", out.canControl);
    field(json, "wakeAddress", out.wakeAddress);
    field(json, "otherViewers", out.otherViewers);
    field(json, "addresses", out.addresses);
    field(json, "relay", out.relay);
    field(json, "agents", out.agents);
    // Stays empty when the key is missing, which keeps an unstated answer apart from false.
    field(json, "takesRelayOffers", out.takesRelayOffers);
}

Json toWireJson(const HostInfo& value) {
    Json json = Json::object();
    put(json, "mac", value.mac);
    put(json, "osVersion", value.osVersion);
    put(json, "canCaptureScreen", value.canCaptureScreen);
    put(json, "canControl", value.canControl);
    put(json, "wakeAddress", value.wakeAddress);
    put(json, "otherViewers", value.otherViewers);
    // An empty list is written as [], an absent one gets no key.
    put(json, "addresses", value.addresses);
    put(json, "relay", value.relay);
    put(json, "agents", value.agents);
    put(json, "takesRelayOffers", value.takesRelayOffers);
    return json;
}

void fromWireJson(const Json& json, DisplayInfo& out) {
    Wire::expectObject(json);
    // Narrowed to uint32_t with a range check: 4294967295 passes, 4294967296 fails.
    field(json, "id", out.id);
    field(json, "name", out.name);
    field(json, "pixelWidth", out.pixelWidth);
    field(json, "pixelHeight", out.pixelHeight);
    field(json, "pointWidth", out.pointWidth);
    field(json, "pointHeight", out.pointHeight);
    field(json, "isMain", out.isMain);
    field(json, "isBuiltIn", out.isBuiltIn);
}

Json toWireJson(const DisplayInfo& value) {
    Json json = Json::object();
    put(json, "id", value.id);
    put(json, "name", value.name);
    put(json, "pixelWidth", value.pixelWidth);
    put(json, "pixelHeight", value.pixelHeight);
    // A size that is NaN or infinite throws EncodeFailure here, which loses the whole message
    // rather than one field.
    put(json, "pointWidth", value.pointWidth);
    put(json, "pointHeight", value.pointHeight);
    put(json, "isMain", value.isMain);
    put(json, "isBuiltIn", value.isBuiltIn);
    return json;
}

// Only the lock and sleep flags are required: {"isLocked":false,"isDisplayAsleep":true} is a
// complete status.
void fromWireJson(const Json& json, MacStatus& out) {
    Wire::expectObject(json);
    field(json, "batteryLevel", out.batteryLevel);
    field(json, "isCharging", out.isCharging);
    field(json, "frontApp", out.frontApp);
    field(json, "frontAppBundleID", out.frontAppBundleID);
    field(json, "isLocked", out.isLocked);
    field(json, "isDisplayAsleep", out.isDisplayAsleep);
    field(json, "nowPlaying", out.nowPlaying);
}

Json toWireJson(const MacStatus& value) {
    Json json = Json::object();
    put(json, "batteryLevel", value.batteryLevel);
    put(json, "isCharging", value.isCharging);
    put(json, "frontApp", value.frontApp);
    put(json, "frontAppBundleID", value.frontAppBundleID);
    put(json, "isLocked", value.isLocked);
    put(json, "isDisplayAsleep", value.isDisplayAsleep);
    put(json, "nowPlaying", value.nowPlaying);
    return json;
}

void fromWireJson(const Json& json, PeekResult& out) {
    Wire::expectObject(json);
    field(json, "jpeg", out.jpeg);
    field(json, "status", out.status);
    // Required, though it may be []; one bad element fails the whole result.
    field(json, "displays", out.displays);
}

Json toWireJson(const PeekResult& value) {
    Json json = Json::object();
    put(json, "jpeg", value.jpeg);
    put(json, "status", value.status);
    put(json, "displays", value.displays);
    return json;
}

void fromWireJson(const Json& json, Notice& out) {
    Wire::expectObject(json);
    // A string that names no case fails the notice; it does not fall back to the default info.
    field(json, "kind", out.kind);
    field(json, "title", out.title);
    field(json, "message", out.message);
}

Json toWireJson(const Notice& value) {
    Json json = Json::object();
    put(json, "kind", value.kind);
    put(json, "title", value.title);
    put(json, "message", value.message);
    return json;
}

void fromWireJson(const Json& json, RelayOffer& out) {
    Wire::expectObject(json);
    field(json, "url", out.url);
    field(json, "key", out.key);
}

Json toWireJson(const RelayOffer& value) {
    Json json = Json::object();
    put(json, "url", value.url);
    put(json, "key", value.key);
    return json;
}

void fromWireJson(const Json& json, ViewerStats& out) {
    Wire::expectObject(json);
    // Counts accept 12.0 but not 12.5; the two rates below take either.
    field(json, "framesDecoded", out.framesDecoded);
    field(json, "framesDropped", out.framesDropped);
    field(json, "bytesPerSecond", out.bytesPerSecond);
    field(json, "roundTripMilliseconds", out.roundTripMilliseconds);
}

Json toWireJson(const ViewerStats& value) {
    Json json = Json::object();
    put(json, "framesDecoded", value.framesDecoded);
    put(json, "framesDropped", value.framesDropped);
    put(json, "bytesPerSecond", value.bytesPerSecond);
    put(json, "roundTripMilliseconds", value.roundTripMilliseconds);
    return json;
}

}  // namespace vestrel
