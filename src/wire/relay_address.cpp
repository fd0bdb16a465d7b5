/*
 * Converts a relay address to and from a JSON object with matching keys in both directions; the
 * JSON includes the secret key, so it needs the same care as the struct.
 */
#include "wire/relay_address.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

void fromWireJson(const Wire::Json& json, RelayAddress& out) {
    Wire::expectObject(json);
    Wire::field(json, "url", out.url);
    Wire::field(json, "room", out.room);
    Wire::field(json, "key", out.key);
}

Wire::Json toWireJson(const RelayAddress& value) {
    Wire::Json json = Wire::Json::object();
    Wire::put(json, "url", value.url);
    Wire::put(json, "room", value.room);
    Wire::put(json, "key", value.key);
    return json;
}

}  // namespace vestrel
