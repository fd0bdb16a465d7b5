/*
 * Reads and writes viewer input as an object whose key names the case and whose inner object holds
 * the case's values. Decoding goes from fromWireJson through readTagged, which finds the case and
 * calls the matching readCasePayload. Encoding goes through writeTagged, which calls
 * writeCasePayload for the alternative held. The table of display titles stands apart from this
 * path.
 */
#include "wire/input_event.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

using Wire::field;
using Wire::Json;
using Wire::put;

std::string_view title(SystemAction action) {
    // Indexed by enumerator value, so the titles follow the order of SystemAction: playPause is 14
    // and gives "Play/Pause". The lookup is unchecked; action must be a declared enumerator.
    static constexpr std::array<std::string_view, 20> titles{
        "Mission Control", "App Expos\xC3\xA9", "Show Desktop", "Apps",     "Spotlight",
        "Previous Space",  "Next Space",      "Lock Screen",  "Sleep Display", "Volume Up",
        "Volume Down",     "Mute",            "Brighter",     "Dimmer",   "Play/Pause",
        "Next",            "Previous",        "Screenshot",   "Dictation", "Do Not Disturb",
    };
    return titles[static_cast<size_t>(action)];
}

namespace input_events {

void readCasePayload(const Json& payload, PointerAbsolute& out) {
    field(payload, "x", out.x);
    field(payload, "y", out.y);
}
Json writeCasePayload(const PointerAbsolute& value) {
    Json json = Json::object();
    put(json, "x", value.x);
    put(json, "y", value.y);
    return json;
}

void readCasePayload(const Json& payload, PointerRelative& out) {
    field(payload, "dx", out.dx);
    field(payload, "dy", out.dy);
}
Json writeCasePayload(const PointerRelative& value) {
    Json json = Json::object();
    put(json, "dx", value.dx);
    put(json, "dy", value.dy);
    return json;
}

void readCasePayload(const Json& payload, Button& out) {
    // The press of a left double click is {"button":{"_0":"left","down":true,"clickCount":2}}.
    field(payload, "_0", out.button);
    field(payload, "down", out.down);
    field(payload, "clickCount", out.clickCount);
}
Json writeCasePayload(const Button& value) {
    Json json = Json::object();
    put(json, "_0", value.button);
    put(json, "down", value.down);
    put(json, "clickCount", value.clickCount);
    return json;
}

void readCasePayload(const Json& payload, Scroll& out) {
    field(payload, "dx", out.dx);
    field(payload, "dy", out.dy);
    // Required like the rest, so a plain wheel step has to send "none".
    field(payload, "phase", out.phase);
}
Json writeCasePayload(const Scroll& value) {
    Json json = Json::object();
    put(json, "dx", value.dx);
    put(json, "dy", value.dy);
    put(json, "phase", value.phase);
    return json;
}

void readCasePayload(const Json& payload, Key& out) {
    // Must fit 16 bits: 70000 fails with "key.code: the number 70000 is out of range for this
    // field".
    field(payload, "code", out.code);
    field(payload, "down", out.down);
    field(payload, "flags", out.flags);
    field(payload, "isRepeat", out.isRepeat);
}
Json writeCasePayload(const Key& value) {
    Json json = Json::object();
    put(json, "code", value.code);
    put(json, "down", value.down);
    put(json, "flags", value.flags);
    put(json, "isRepeat", value.isRepeat);
    return json;
}

void readCasePayload(const Json& payload, Text& out) { field(payload, "_0", out.text); }
// Qualified because the overloads in this namespace hide the generic template, and none of them
// takes a bare string.
Json writeCasePayload(const Text& value) { return Wire::writeCasePayload(value.text); }

void readCasePayload(const Json& payload, Action& out) { field(payload, "_0", out.action); }
Json writeCasePayload(const Action& value) { return Wire::writeCasePayload(value.action); }

}  // namespace input_events

void fromWireJson(const Json& json, InputEvent& out) {
    // readTagged throws before the assignment, so a failed read leaves out unchanged.
    out = InputEvent(Wire::readTagged<InputEvent::Value, InputEvent::caseNames>(json));
}

Json toWireJson(const InputEvent& value) { return Wire::writeTagged(value.value(), InputEvent::caseNames); }

}  // namespace vestrel
