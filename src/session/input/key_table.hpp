#pragma once
// The viewer's virtual key codes (positional, US layout) as X keysyms, in one
// table. Command is Control here, so the viewer's shortcuts (Command-C) do
// what the same shortcut does on this desktop; Option is Alt. docs/input.md
// lists the table.

#include <cstdint>
#include <optional>

namespace vestrel {

// The keysym of a viewer key code; absent for codes no key has, and for the
// function key (63), which X keyboards don't report.
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t code);

// The modifier flags of a key event that the injector keeps in step (the
// viewer's modifier mask), with the X modifier keys that carry them.
namespace modifier_flags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
}  // namespace modifier_flags

}  // namespace vestrel
