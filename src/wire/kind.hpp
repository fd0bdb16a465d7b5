#pragma once
// The one-byte kind that every frame carries in front of its payload.

#include <cstdint>
#include <optional>

namespace vestrel::Wire {

enum class Kind : uint8_t {
    handshake = 0x01,  // Handshake as JSON, never sealed
    control = 0x10,    // ControlMessage as JSON
    video = 0x11,      // VideoPacket bytes
    audio = 0x12,      // AudioPacket bytes
    input = 0x13,      // InputEvent as JSON
};

// The kind a frame's byte names, or none: frames of no kind are dropped.
constexpr std::optional<Kind> kindFromByte(uint8_t byte) {
    switch (byte) {
        case 0x01: return Kind::handshake;
        case 0x10: return Kind::control;
        case 0x11: return Kind::video;
        case 0x12: return Kind::audio;
        case 0x13: return Kind::input;
        default: return std::nullopt;
    }
}

constexpr uint8_t toByte(Kind kind) { return static_cast<uint8_t>(kind); }

}  // namespace vestrel::Wire
