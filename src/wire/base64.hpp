#pragma once
// Standard base64 (RFC 4648, "+" and "/", "=" padding). The decoder is strict:
// padding is required and white space, other alphabets or a "=" before the end
// make it fail, so that a message never carries bytes we guessed at.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

std::string base64Encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

namespace Wire {
using vestrel::base64Decode;
using vestrel::base64Encode;
}  // namespace Wire

}  // namespace vestrel
