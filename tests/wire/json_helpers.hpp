#pragma once
// Small helpers for wire tests: JSON text in, values out, and back to parsed
// JSON so that comparisons never depend on key order or number spelling.

#include <string>
#include <string_view>

#include "wire/json_codec.hpp"

namespace vestrel::testing {

inline std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <class T>
Result<T> decodeText(std::string_view text) {
    return Wire::decodeAs<T>(bytesOf(text));
}

inline Wire::Json parsed(std::string_view text) { return Wire::Json::parse(text); }

template <class T>
Wire::Json encodedJson(const T& value) {
    auto bytes = Wire::encodeAs(value);
    if (!bytes) return Wire::Json();  // null: "not encoded"
    return Wire::Json::parse(bytes->begin(), bytes->end());
}

inline std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vestrel::testing
