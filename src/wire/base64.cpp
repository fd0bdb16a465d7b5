/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time through a
 * 24-bit number. Both directions use one alphabet, from which the decode table is built at compile
 * time. The encoder can't fail; the decoder returns nothing at the first character it can't
 * accept.
 */
#include "wire/base64.hpp"

#include <array>

namespace vestrel {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: the entry for 'A' is 0, for '/' 63, and -1 marks every byte outside it,
// "=" included.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    // One byte fills two characters: 0x4D gives indexes 19 and 16, so "TQ==".
    if (rest == 1) {
        uint32_t n = uint32_t{bytes[i]} << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    // Reading the second last character is in range, as the text holds at least four here.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts as zero bits, and only at the end of the last group; "====" fails
            // because its first two characters are looked up.
            bool isPad = last && k >= 4 - padding;
            int8_t v = isPad ? 0 : decodeTable[static_cast<uint8_t>(c)];
            if (v < 0) return std::nullopt;  // "=" mid-text, white space, "-" or "_"
            n = (n << 6) | static_cast<uint32_t>(v);
        }
        out.push_back(static_cast<uint8_t>(n >> 16));
        // Drops the bytes that padding stood for: "TQ==" yields one byte, "TWE=" two.
        if (!(last && padding == 2)) out.push_back(static_cast<uint8_t>(n >> 8));
        if (!(last && padding >= 1)) out.push_back(static_cast<uint8_t>(n));
    }
    return out;
}

}  // namespace vestrel
