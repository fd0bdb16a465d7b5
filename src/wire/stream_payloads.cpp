/*
 * Translates stream requests and stream formats between their structs and JSON objects. Each
 * reader and its writer share the same key strings, so a key has to change in both together, and
 * in the peer as well.
 */
#include "wire/stream_payloads.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

using Wire::field;
using Wire::Json;
using Wire::put;

// Each call passes the member itself, so the member's type decides how its JSON value is read:
// changing a type in the struct also changes what is accepted from the wire.
void fromWireJson(const Json& json, StreamRequest& out) {
    Wire::expectObject(json);
    field(json, "displayID", out.displayID);
    field(json, "maxWidth", out.maxWidth);
    field(json, "maxHeight", out.maxHeight);
    field(json, "quality", out.quality);
    field(json, "framesPerSecond", out.framesPerSecond);
    field(json, "audio", out.audio);
    field(json, "codec", out.codec);
}

Json toWireJson(const StreamRequest& value) {
    Json json = Json::object();
    put(json, "displayID", value.displayID);
    put(json, "maxWidth", value.maxWidth);
    put(json, "maxHeight", value.maxHeight);
    put(json, "quality", value.quality);
    put(json, "framesPerSecond", value.framesPerSecond);
    put(json, "audio", value.audio);
    put(json, "codec", value.codec);
    return json;
}

void fromWireJson(const Json& json, StreamFormat& out) {
    Wire::expectObject(json);
    field(json, "displayID", out.displayID);
    field(json, "width", out.width);
    field(json, "height", out.height);
    field(json, "framesPerSecond", out.framesPerSecond);
    field(json, "codec", out.codec);
    // Not the same type as the request's "audio": there it is a bool asking for sound, here an
    // optional codec name.
    field(json, "audio", out.audio);
    field(json, "pointWidth", out.pointWidth);
    field(json, "pointHeight", out.pointHeight);
}

Json toWireJson(const StreamFormat& value) {
    Json json = Json::object();
    put(json, "displayID", value.displayID);
    put(json, "width", value.width);
    put(json, "height", value.height);
    put(json, "framesPerSecond", value.framesPerSecond);
    put(json, "codec", value.codec);
    put(json, "audio", value.audio);
    // The point sizes are doubles, unlike the integer width and height, so they can carry
    // fractions.
    put(json, "pointWidth", value.pointWidth);
    put(json, "pointHeight", value.pointHeight);
    return json;
}

}  // namespace vestrel
