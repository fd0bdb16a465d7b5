#pragma once
// The shared encoder and decoder of the three JSON message types. Both are
// stateless functions, safe to call from any thread at once.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vestrel {
struct Handshake;
struct ControlMessage;
struct InputEvent;
}  // namespace vestrel

namespace vestrel::Wire {

// The JSON payload of one frame, or none when the message holds a value that
// can't be written (a non-finite float): then nothing may be sent. The first
// such failure of each message case is logged; its contents never are.
std::optional<std::vector<uint8_t>> encode(const Handshake& message);
std::optional<std::vector<uint8_t>> encode(const ControlMessage& message);
std::optional<std::vector<uint8_t>> encode(const InputEvent& message);

// The three message types a frame's JSON payload holds.
template <class T>
concept JsonMessage = std::same_as<T, Handshake> || std::same_as<T, ControlMessage> || std::same_as<T, InputEvent>;

// The message in a payload, or an error saying which field is wrong. Never
// throws. Made for each JsonMessage in coders.cpp, so that callers need no
// JSON library; other records decode with Wire::decodeAs (json_codec.hpp).
template <JsonMessage T>
Result<T> decode(std::span<const uint8_t> payload);

}  // namespace vestrel::Wire
