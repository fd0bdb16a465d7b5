#pragma once
// The X operations that one viewer input event becomes: what InputTranslator
// decides and InputInjector carries out through an InputExecutor.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/input_event.hpp"

namespace vestrel::input {

// A pixel rectangle in root coordinates: the watched display.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// X button numbers.
inline constexpr unsigned kLeftButton = 1;
inline constexpr unsigned kMiddleButton = 2;
inline constexpr unsigned kRightButton = 3;
inline constexpr unsigned kWheelUp = 4;
inline constexpr unsigned kWheelDown = 5;
inline constexpr unsigned kWheelLeft = 6;
inline constexpr unsigned kWheelRight = 7;

struct MovePointer {
    int x = 0;
    int y = 0;
    // The held button that makes this move a drag (left before right before middle).
    std::optional<MouseButton> drag;
    bool operator==(const MovePointer&) const = default;
};

struct PressButton {
    unsigned button = kLeftButton;
    bool down = false;
    int clickCount = 1;  // 1 below 2; X applications count clicks by their timing
    bool operator==(const PressButton&) const = default;
};

// A key pressed or released by its keysym, on the key the keyboard map has for it.
struct PressKey {
    std::uint32_t keysym = 0;
    bool down = false;
    bool operator==(const PressKey&) const = default;
};

// Keysyms tapped one after another (text, media keys). Keysyms the keyboard
// map lacks go through spare keycodes (SpareKeys), each held a while after
// its last use; the run stops early when none is free yet.
struct TapKeys {
    std::vector<std::uint32_t> keysyms;
    bool operator==(const TapKeys&) const = default;
};

// The desktop's own actions.
enum class DesktopAction { toggleShowDesktop, previousDesktop, nextDesktop, lockScreen, sleepDisplay };
struct Desktop {
    DesktopAction action = DesktopAction::toggleShowDesktop;
    bool operator==(const Desktop&) const = default;
};

using Operation = std::variant<MovePointer, PressButton, PressKey, TapKeys, Desktop>;

// Why an event did nothing; the injector logs each distinct one once.
struct Ignored {
    std::string reason;
    bool operator==(const Ignored&) const = default;
};

struct Plan {
    std::vector<Operation> operations;
    std::optional<Ignored> ignored;
};

}  // namespace vestrel::input
