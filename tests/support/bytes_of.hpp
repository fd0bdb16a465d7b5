#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vestrel::test {

// The bytes of a text, as a payload.
inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace vestrel::test
