/*
 * Models one input action as InputEvent, a tagged union over small structs, each with its own
 * equality and a fields() for hashing. An alternative's position ties the parts together: it
 * selects the entry in caseNames, the reader that fills it and the seed of its hash. The
 * enumerations travel as strings, so their numeric values stay off the wire. The payload overloads
 * live beside the structs in input_events, where argument-dependent lookup from the codec finds
 * them.
 */
#pragma once
// What a viewer sends to drive the Mac: pointer, buttons, scrolling, keys,
// typed text and system actions. Key codes and flags are the viewer
// platform's virtual key codes and modifier mask; the injector translates them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "wire/coders.hpp"
#include "wire/hashing.hpp"
#include "wire/json_fwd.hpp"
#include "wire/string_enum.hpp"
#include "wire/tagged_union.hpp"

namespace vestrel {

using namespace std::string_view_literals;

enum class MouseButton { left, right, middle };
// Must come before the first use that instantiates EnumNames for MouseButton; the same goes for
// the specializations below.
template <>
struct EnumNames<MouseButton> {
    static constexpr std::array names{"left"sv, "right"sv, "middle"sv};
};

// `none` is a plain wheel step; the momentum phases scroll on by themselves.
enum class ScrollPhase { began, changed, ended, momentum, momentumEnded, none };
template <>
struct EnumNames<ScrollPhase> {
    static constexpr std::array names{"began"sv, "changed"sv, "ended"sv, "momentum"sv, "momentumEnded"sv, "none"sv};
};

// A new action needs an entry at the same position in three lists: here, in the names below and in
// the titles behind title().
enum class SystemAction {
    missionControl, appExpose, showDesktop, launchpad, spotlight, spaceLeft, spaceRight,
    lockScreen, sleepDisplay, volumeUp, volumeDown, mute, brightnessUp, brightnessDown,
    playPause, nextTrack, previousTrack, screenshot, dictation, doNotDisturb,
};
template <>
struct EnumNames<SystemAction> {
    static constexpr std::array names{
        "missionControl"sv, "appExpose"sv,    "showDesktop"sv, "launchpad"sv,      "spotlight"sv,
        "spaceLeft"sv,      "spaceRight"sv,   "lockScreen"sv,  "sleepDisplay"sv,   "volumeUp"sv,
        "volumeDown"sv,     "mute"sv,         "brightnessUp"sv, "brightnessDown"sv, "playPause"sv,
        "nextTrack"sv,      "previousTrack"sv, "screenshot"sv, "dictation"sv,      "doNotDisturb"sv,
    };
};

// The title the test picture shows for the last action; not a wire value.
std::string_view title(SystemAction action);

// The virtual key codes of the modifier keys (54 right command … 63 function).
struct ModifierKeyCodes {
    static constexpr std::array<uint16_t, 10> codes{54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    // Relies on codes being one unbroken run: 54 and 63 match, 53 and 64 don't. Change both
    // together.
    constexpr bool contains(uint16_t code) const { return code >= 54 && code <= 63; }
    constexpr auto begin() const { return codes.begin(); }
    constexpr auto end() const { return codes.end(); }
    constexpr size_t size() const { return codes.size(); }
};
inline constexpr ModifierKeyCodes modifierKeyCodes{};

namespace input_events {

struct PointerAbsolute {
    double x = 0;  // fraction of the display's width, from the left
    double y = 0;  // fraction of its height, from the top
    bool operator==(const PointerAbsolute&) const = default;
    auto fields() const { return std::tie(x, y); }
};

struct PointerRelative {
    double dx = 0;  // points to the right
    double dy = 0;  // points downwards
    bool operator==(const PointerRelative&) const = default;
    auto fields() const { return std::tie(dx, dy); }
};

// Press and release are separate events, told apart by down. The defaults serve code that builds
// one; the decoder demands all three keys.
struct Button {
    MouseButton button = MouseButton::left;  // "_0"
    bool down = false;
    int64_t clickCount = 1;
    bool operator==(const Button&) const = default;
    auto fields() const { return std::tie(button, down, clickCount); }
};

struct Scroll {
    double dx = 0;  // pixels
    double dy = 0;
    ScrollPhase phase = ScrollPhase::none;
    bool operator==(const Scroll&) const = default;
    auto fields() const { return std::tie(dx, dy, phase); }
};

struct Key {
    uint16_t code = 0;
    bool down = false;
    // Read as a full unsigned 64-bit value; a negative number fails.
    uint64_t flags = 0;
    bool isRepeat = false;
    bool operator==(const Key&) const = default;
    auto fields() const { return std::tie(code, down, flags, isRepeat); }
};

struct Text {
    std::string text;  // "_0"; a line feed stands for Return
    bool operator==(const Text&) const = default;
    auto fields() const { return std::tie(text); }
};

struct Action {
    // Required under "_0", so the default is no fallback: an unknown name fails the decode.
    SystemAction action = SystemAction::missionControl;  // "_0"
    bool operator==(const Action&) const = default;
    auto fields() const { return std::tie(action); }
};

// These non-template overloads win over the generic templates in Wire, which would put the whole
// struct under "_0" and look for a fromWireJson or toWireJson that takes it.
void readCasePayload(const Wire::Json& payload, Button& out);
Wire::Json writeCasePayload(const Button& value);
void readCasePayload(const Wire::Json& payload, Text& out);
Wire::Json writeCasePayload(const Text& value);
void readCasePayload(const Wire::Json& payload, Action& out);
Wire::Json writeCasePayload(const Action& value);
void readCasePayload(const Wire::Json& payload, PointerAbsolute& out);
Wire::Json writeCasePayload(const PointerAbsolute& value);
void readCasePayload(const Wire::Json& payload, PointerRelative& out);
Wire::Json writeCasePayload(const PointerRelative& value);
void readCasePayload(const Wire::Json& payload, Scroll& out);
Wire::Json writeCasePayload(const Scroll& value);
void readCasePayload(const Wire::Json& payload, Key& out);
Wire::Json writeCasePayload(const Key& value);

}  // namespace input_events

// Besides its alias, a new alternative needs a place in the type list, a name at the same position
// in caseNames and a pair of payload overloads.
struct InputEvent
    : TaggedUnion<input_events::PointerAbsolute, input_events::PointerRelative, input_events::Button,
                  input_events::Scroll, input_events::Key, input_events::Text, input_events::Action> {
    using TaggedUnion::TaggedUnion;
    using PointerAbsolute = input_events::PointerAbsolute;
    using PointerRelative = input_events::PointerRelative;
    using Button = input_events::Button;
    using Scroll = input_events::Scroll;
    using Key = input_events::Key;
    using Text = input_events::Text;
    using Action = input_events::Action;

    // In the order of the union's types. The codec checks at compile time that the counts match
    // and that no name occurs twice, but a swapped pair would compile and mislabel both.
    static constexpr std::array caseNames{"pointerAbsolute"sv, "pointerRelative"sv, "button"sv, "scroll"sv,
                                          "key"sv,             "text"sv,            "action"sv};
    // A Scroll has index 3 and gives "scroll".
    std::string_view caseName() const { return caseNames[index()]; }

    // Different alternatives compare unequal even when their numbers match, as with
    // PointerAbsolute{1, 2} and PointerRelative{1, 2}.
    friend bool operator==(const InputEvent& a, const InputEvent& b) { return a.value() == b.value(); }
    // Ties the variant as a single field, so hashValue mixes in its index as well as the payload.
    auto fields() const { return std::tie(value()); }
};

void fromWireJson(const Wire::Json& json, InputEvent& out);
Wire::Json toWireJson(const InputEvent& value);

}  // namespace vestrel
