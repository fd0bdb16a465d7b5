/*
 * Reads and writes the payload of each control case that has a struct of its own, then the whole
 * tagged message. readTagged and writeTagged handle the case name with the shared caseNames table,
 * while the overloads here handle what is inside the case. Cases without values use an empty
 * object, cases with one unlabelled value use the key "_0", and Peek names its key.
 */
#include "wire/control_message.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

using Wire::field;
using Wire::Json;

namespace control_messages {
namespace {

// Qualified so that the call goes to the general writer in Wire and not to this namespace's
// overloads, which take whole case structs. Callers pass the bare member, not the struct around
// it.
Json unlabelled(const auto& value) { return Wire::writeCasePayload(value); }

}  // namespace

// Cases without values accept any object and write an empty one.
void readCasePayload(const Json&, StopStream&) {}
// Json::object() is needed because a default Json is null, which would be written as null and not
// as {}.
Json writeCasePayload(const StopStream&) { return Json::object(); }
void readCasePayload(const Json&, RequestKeyFrame&) {}
Json writeCasePayload(const RequestKeyFrame&) { return Json::object(); }
void readCasePayload(const Json&, RequestClipboard&) {}
Json writeCasePayload(const RequestClipboard&) { return Json::object(); }
void readCasePayload(const Json&, AgentList&) {}
Json writeCasePayload(const AgentList&) { return Json::object(); }

// The key "_0" stands for a value without a label: {"_0": 7} sets displayID to 7.
void readCasePayload(const Json& payload, SelectDisplay& out) { field(payload, "_0", out.displayID); }
Json writeCasePayload(const SelectDisplay& value) { return unlabelled(value.displayID); }
void readCasePayload(const Json& payload, SetQuality& out) { field(payload, "_0", out.quality); }
Json writeCasePayload(const SetQuality& value) { return unlabelled(value.quality); }
void readCasePayload(const Json& payload, SetAudio& out) { field(payload, "_0", out.enabled); }
Json writeCasePayload(const SetAudio& value) { return unlabelled(value.enabled); }
void readCasePayload(const Json& payload, ClipboardToMac& out) { field(payload, "_0", out.text); }
Json writeCasePayload(const ClipboardToMac& value) { return unlabelled(value.text); }
void readCasePayload(const Json& payload, Ping& out) { field(payload, "_0", out.value); }
Json writeCasePayload(const Ping& value) { return unlabelled(value.value); }
void readCasePayload(const Json& payload, Displays& out) { field(payload, "_0", out.displays); }
Json writeCasePayload(const Displays& value) { return unlabelled(value.displays); }
void readCasePayload(const Json& payload, ClipboardFromMac& out) { field(payload, "_0", out.text); }
Json writeCasePayload(const ClipboardFromMac& value) { return unlabelled(value.text); }
void readCasePayload(const Json& payload, Pong& out) { field(payload, "_0", out.value); }
Json writeCasePayload(const Pong& value) { return unlabelled(value.value); }
void readCasePayload(const Json& payload, Goodbye& out) { field(payload, "_0", out.reason); }
Json writeCasePayload(const Goodbye& value) { return unlabelled(value.reason); }
void readCasePayload(const Json& payload, AgentStop& out) { field(payload, "_0", out.run); }
Json writeCasePayload(const AgentStop& value) { return unlabelled(value.run); }

void readCasePayload(const Json& payload, Peek& out) { field(payload, "maxWidth", out.maxWidth); }
// Builds its object by hand because unlabelled would not give the key "maxWidth" that the reader
// above asks for.
Json writeCasePayload(const Peek& value) {
    Json json = Json::object();
    Wire::put(json, "maxWidth", value.maxWidth);
    return json;
}

}  // namespace control_messages

// The new message is complete before the assignment, so `out` keeps its old value if reading
// throws.
void fromWireJson(const Json& json, ControlMessage& out) {
    out = ControlMessage(Wire::readTagged<ControlMessage::Value, ControlMessage::caseNames>(json));
}

Json toWireJson(const ControlMessage& value) { return Wire::writeTagged(value.value(), ControlMessage::caseNames); }

}  // namespace vestrel
