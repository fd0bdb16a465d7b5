/*
 * Turns hex text into bytes and back, so that expected values can be written as strings, and loads
 * the JSON vectors once for the whole process.
 */
#pragma once
// Small helpers shared by the crypto tests: hex and the golden vector file.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bytes_of.hpp"
#include "support/test_data.hpp"

namespace vestrel::test {

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // Takes two digits at a time: "0aff" gives 0x0a and 0xff. An odd last digit is left out.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

template <typename Range>
std::string toHex(const Range& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // The high half comes first and zeros are kept, so 0x0a gives "0a".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// tests/connection/data/golden_vectors.json, made by golden_vectors.py.
inline const nlohmann::json& goldenVectors() {
    // Parsed on the first call and kept; a file that can't be read makes parse throw.
    static const nlohmann::json vectors = [] {
        std::ifstream file(testsFolder() / "connection" / "data" / "golden_vectors.json");
        return nlohmann::json::parse(file);
    }();
    return vectors;
}

}  // namespace vestrel::test
