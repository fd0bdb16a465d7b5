/*
 * Maps a device's identity to and from a JSON object; reader and writer must use identical key
 * strings, or what one side writes the other won't find.
 */
#include "wire/peer_info.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

void fromWireJson(const Wire::Json& json, PeerInfo& out) {
    Wire::expectObject(json);
    Wire::field(json, "deviceID", out.deviceID);
    Wire::field(json, "name", out.name);
    Wire::field(json, "platform", out.platform);
    Wire::field(json, "model", out.model);
    Wire::field(json, "modelIdentifier", out.modelIdentifier);
    Wire::field(json, "appVersion", out.appVersion);
}

Wire::Json toWireJson(const PeerInfo& value) {
    // Made an object explicitly, because a default-constructed nlohmann value is null.
    Wire::Json json = Wire::Json::object();
    Wire::put(json, "deviceID", value.deviceID);
    Wire::put(json, "name", value.name);
    Wire::put(json, "platform", value.platform);
    Wire::put(json, "model", value.model);
    Wire::put(json, "modelIdentifier", value.modelIdentifier);
    Wire::put(json, "appVersion", value.appVersion);
    return json;
}

}  // namespace vestrel
