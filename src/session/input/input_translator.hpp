#pragma once
// InputTranslator: turns a viewer's InputEvents into X operations, with no X
// connection of its own, so every decision can be stepped in a test:
// - positions: an absolute fraction lands inside the watched display (1.0 on
//   its last pixel), a relative move stops one pixel inside its edges and
//   carries fractions of a pixel to the next move;
// - drags: a move while a button is held drags with it;
// - keys: the viewer's modifier flags are brought to the server's modifier
//   keys before each key (X has no per-event flags); the modifier keys
//   themselves are pressed as keys, and a modifier key held for two reasons
//   (Command and Control both mean Control) is released when neither holds it;
// - scrolling: pixels add up per axis into wheel clicks, one per 40 pixels,
//   the remainder carried to the next event; the gesture phase is ignored;
// - text: one keysym per code point, a line feed as Return.
//
// Not thread-safe: InputInjector calls it under its lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/input_executor.hpp"
#include "session/input/input_plan.hpp"
#include "wire/input_event.hpp"

namespace vestrel::input {

inline constexpr double kPixelsPerWheelClick = 40;
// More clicks than this from one event are cut (a wild delta scrolls a lot, not forever).
inline constexpr int kMaxWheelClicksPerEvent = 100;

// The keysyms that type the text: one per code point (Latin-1 as itself, the
// rest as Unicode keysyms, whole also outside the Basic Multilingual Plane),
// a line feed as Return and a tab as Tab; other control characters, carriage
// returns and bytes that aren't UTF-8 are left out.
std::vector<std::uint32_t> keysymsForText(std::string_view text);
// What is left of the text once its first `typed` keysyms are typed: the
// text after the code point of the last of them (empty when it has no more).
std::string_view textAfterKeysyms(std::string_view text, std::size_t typed);

class InputTranslator {
public:
    // The watched display; absent (or empty) until it is known: pointer events wait for it.
    void setBounds(std::optional<Rect> bounds);
    const std::optional<Rect>& bounds() const { return bounds_; }

    // Whether translate() needs the pointer's current position for this event.
    static bool needsPointerPosition(const InputEvent& event);

    // pointer: where the pointer is now (absent when unknown: a relative move
    // then starts from the display's centre).
    Plan translate(const InputEvent& event, std::optional<PointerPosition> pointer = std::nullopt);

    // Releases every key, modifier and button this translator holds.
    Plan releaseAll();

    bool holdsAnything() const { return !keysDown_.empty() || !modifiers_.empty() || !buttonsDown_.empty(); }

private:
    Plan pointerAbsolute(const InputEvent::PointerAbsolute& event) const;
    Plan pointerRelative(const InputEvent::PointerRelative& event, std::optional<PointerPosition> pointer);
    Plan button(const InputEvent::Button& event);
    Plan scroll(const InputEvent::Scroll& event);
    Plan key(const InputEvent::Key& event);
    Plan modifierKey(std::uint16_t code, bool down);
    Plan text(const InputEvent::Text& event);
    Plan action(SystemAction action);

    std::optional<MouseButton> dragButton() const;
    void syncModifiers(std::uint64_t flags, std::vector<Operation>& out);
    void releaseFlagModifiers(std::vector<Operation>& out);
    // Taps keysyms with no modifier held, then holds the modifiers again.
    Plan tapAlone(std::vector<std::uint32_t> keysyms);
    int wheelClicks(double& accumulated, double delta);

    std::optional<Rect> bounds_;
    std::set<MouseButton> buttonsDown_;
    // Held modifier keysym -> what holds it: the viewer's modifier key codes,
    // or kFlagsSource for a press made to match an event's flags.
    std::map<std::uint32_t, std::set<std::uint16_t>> modifiers_;
    std::set<std::uint32_t> keysDown_;
    double scrollX_ = 0;
    double scrollY_ = 0;
    // Fractions of a pixel that relative moves haven't made yet.
    double carryX_ = 0;
    double carryY_ = 0;
};

}  // namespace vestrel::input
