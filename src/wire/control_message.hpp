/*
 * Defines the control message as a tagged union and gives its smaller cases their structs. The
 * structs and their payload functions come first, because the union needs complete types;
 * ControlMessage then lists the alternatives, adds short aliases such as ControlMessage::Ping, and
 * pairs each position with a wire name. A message is made from one of its alternatives, and its
 * name is found from the index of the one it holds. Adding a case means changing the type list and
 * caseNames at the same position, plus payload functions when the case has a struct here.
 */
#pragma once
// Everything a viewer and the Mac say to each other after the handshake,
// apart from input and media: 29 cases, both directions. A case whose only
// value is a payload record holds that record itself (StreamRequest, Notice,
// AgentFinish, ...); the other cases have small structs of their own.
//
//   ControlMessage reply = ControlMessage::Pong{ping->value};
//   ControlMessage notice = Notice{Notice::Kind::warning, "No display", "..."};

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/agent_messages.hpp"
#include "wire/coders.hpp"
#include "wire/host_payloads.hpp"
#include "wire/json_fwd.hpp"
#include "wire/stream_payloads.hpp"
#include "wire/tagged_union.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

namespace control_messages {

// Empty structs still need to be separate types, since the type held is what tells StopStream from
// RequestKeyFrame.
struct StopStream {};
struct RequestKeyFrame {};
struct SelectDisplay {
    uint32_t displayID = 0;
};
// Starts as automatic, so a default SetQuality asks for no particular quality.
struct SetQuality {
    StreamQuality quality = StreamQuality::automatic;
};
struct SetAudio {
    bool enabled = false;
};
// The label makes this case need its own reader and writer; renaming the key changes the wire
// format.
struct Peek {
    int64_t maxWidth = 0;  // the one labelled value: "maxWidth", not "_0"
};
// Has the same shape as ClipboardFromMac but is a type of its own: the direction of the text is
// told by which struct the message holds, not by a field.
struct ClipboardToMac {
    std::string text;
};
struct RequestClipboard {};
// Ping and Pong hold the same unsigned 64-bit type, so a number copied from one to the other loses
// nothing.
struct Ping {
    uint64_t value = 0;
};
// The order of the vector carries meaning, so code that builds or copies the list must not sort
// it.
struct Displays {
    std::vector<DisplayInfo> displays;  // main display first
};
struct ClipboardFromMac {
    std::string text;  // "" when the clipboard holds no text
};
struct Pong {
    uint64_t value = 0;  // the ping's number, unchanged
};
struct Goodbye {
    std::string reason;
};
struct AgentList {};
// Names the run with the same Uuid type as AgentRunRequest::run, and carries nothing else.
struct AgentStop {
    Uuid run;
};

// These overloads stand in the namespace of the structs, where argument-dependent lookup can find
// them from templates in other namespaces; moving them out would break that. Each struct above has
// both a reader and a writer. Records such as StreamRequest or Notice have none here, because they
// are union alternatives themselves.
void readCasePayload(const Wire::Json& payload, StopStream& out);
Wire::Json writeCasePayload(const StopStream& value);
void readCasePayload(const Wire::Json& payload, RequestKeyFrame& out);
Wire::Json writeCasePayload(const RequestKeyFrame& value);
void readCasePayload(const Wire::Json& payload, SelectDisplay& out);
Wire::Json writeCasePayload(const SelectDisplay& value);
void readCasePayload(const Wire::Json& payload, SetQuality& out);
Wire::Json writeCasePayload(const SetQuality& value);
void readCasePayload(const Wire::Json& payload, SetAudio& out);
Wire::Json writeCasePayload(const SetAudio& value);
void readCasePayload(const Wire::Json& payload, Peek& out);
Wire::Json writeCasePayload(const Peek& value);
void readCasePayload(const Wire::Json& payload, ClipboardToMac& out);
Wire::Json writeCasePayload(const ClipboardToMac& value);
void readCasePayload(const Wire::Json& payload, RequestClipboard& out);
Wire::Json writeCasePayload(const RequestClipboard& value);
void readCasePayload(const Wire::Json& payload, Ping& out);
Wire::Json writeCasePayload(const Ping& value);
void readCasePayload(const Wire::Json& payload, Displays& out);
Wire::Json writeCasePayload(const Displays& value);
void readCasePayload(const Wire::Json& payload, ClipboardFromMac& out);
Wire::Json writeCasePayload(const ClipboardFromMac& value);
void readCasePayload(const Wire::Json& payload, Pong& out);
Wire::Json writeCasePayload(const Pong& value);
void readCasePayload(const Wire::Json& payload, Goodbye& out);
Wire::Json writeCasePayload(const Goodbye& value);
void readCasePayload(const Wire::Json& payload, AgentList& out);
Wire::Json writeCasePayload(const AgentList& value);
void readCasePayload(const Wire::Json& payload, AgentStop& out);
Wire::Json writeCasePayload(const AgentStop& value);

}  // namespace control_messages

// Deliberately without equality. Cases in wire order; see caseNames.
struct ControlMessage
    : TaggedUnion<StreamRequest, control_messages::StopStream, control_messages::RequestKeyFrame,
                  control_messages::SelectDisplay, control_messages::SetQuality, control_messages::SetAudio,
                  control_messages::Peek, control_messages::ClipboardToMac, control_messages::RequestClipboard,
                  control_messages::Ping, ViewerStats, RelayOffer, HostInfo, control_messages::Displays, StreamFormat,
                  MacStatus, PeekResult, control_messages::ClipboardFromMac, control_messages::Pong, Notice,
                  control_messages::Goodbye, control_messages::AgentList, AgentRunRequest, AgentAttach,
                  control_messages::AgentStop, AgentCommandList, AgentStarted, AgentOutput, AgentFinish> {
    using TaggedUnion::TaggedUnion;
    using StopStream = control_messages::StopStream;
    using RequestKeyFrame = control_messages::RequestKeyFrame;
    using SelectDisplay = control_messages::SelectDisplay;
    using SetQuality = control_messages::SetQuality;
    using SetAudio = control_messages::SetAudio;
    using Peek = control_messages::Peek;
    using ClipboardToMac = control_messages::ClipboardToMac;
    using RequestClipboard = control_messages::RequestClipboard;
    using Ping = control_messages::Ping;
    using Displays = control_messages::Displays;
    using ClipboardFromMac = control_messages::ClipboardFromMac;
    using Pong = control_messages::Pong;
    using Goodbye = control_messages::Goodbye;
    using AgentList = control_messages::AgentList;
    using AgentStop = control_messages::AgentStop;

    // Matched to the union's type list by position alone. Index 6 is Peek and "peek"; index 10 is
    // ViewerStats but "stats", and index 22 is AgentRunRequest but "agentRun", so a name can't be
    // worked out from its type. Swapping two entries on one side would still compile and would
    // label messages with the wrong case.
    static constexpr std::array caseNames{
        "startStream"sv,  "stopStream"sv,    "requestKeyFrame"sv, "selectDisplay"sv,  "setQuality"sv,
        "setAudio"sv,     "peek"sv,          "clipboardToMac"sv,  "requestClipboard"sv, "ping"sv,
        "stats"sv,        "offerRelay"sv,    "hostInfo"sv,        "displays"sv,       "streamStarted"sv,
        "status"sv,       "peekResult"sv,    "clipboardFromMac"sv, "pong"sv,          "notice"sv,
        "goodbye"sv,      "agentList"sv,     "agentRun"sv,        "agentAttach"sv,    "agentStop"sv,
        "agentCommands"sv, "agentStarted"sv, "agentOutput"sv,     "agentFinished"sv,
    };
    // The view points at a string literal, so it stays valid after the message is gone.
    std::string_view caseName() const { return caseNames[index()]; }
};

// These convert the whole message, case name included, while the functions in control_messages
// deal only with what is inside a case.
void fromWireJson(const Wire::Json& json, ControlMessage& out);
Wire::Json toWireJson(const ControlMessage& value);

}  // namespace vestrel
