/*
 * Decodes a byte stream that arrives cut at arbitrary places. decode adds each read to `carry_`,
 * asks completeLength how much of it can go out, and passes that part through replacingInvalid;
 * the rest waits. Since `carry_` links one read to the next, reads must come in stream order, with
 * finish after the last.
 */
#include "agents/utf8_pieces.hpp"

#include <algorithm>

namespace vestrel {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// For a lead byte: how many continuation bytes follow, and the range the
// first of them must fall in (which rules out overlong forms, surrogates and
// values above U+10FFFF). Zero for a byte that can't start a character.
struct Lead {
    int continuations = 0;
    unsigned char low = 0x80, high = 0xBF;
};

Lead leadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {1};
    // E0, ED, F0 and F4 narrow the range of the next byte. ED has to be tested before the E1 to EF
    // range, which contains it.
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {0};
}

}  // namespace

std::string UTF8Pieces::replacingInvalid(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        Lead lead = leadOf(b);
        std::size_t j = i + 1;
        int taken = 0;
        while (taken < lead.continuations && j < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[j]);
            // Only the first continuation byte has a narrowed range. ED A0 80, a surrogate, stops
            // at A0 and gives three U+FFFD, one for each byte.
            unsigned char low = taken == 0 ? lead.low : 0x80, high = taken == 0 ? lead.high : 0xBF;
            if (c < low || c > high) break;
            ++j;
            ++taken;
        }
        if (lead.continuations > 0 && taken == lead.continuations)
            text.append(bytes.substr(i, j - i));
        else
            text.append(replacement);
        // The byte that broke the sequence is not consumed; it is read again as a possible start.
        i = j;
    }
    return text;
}

std::size_t UTF8Pieces::completeLength(std::string_view bytes) {
    const std::size_t length = bytes.size();
    const std::size_t lookBack = std::min<std::size_t>(4, length);
    for (std::size_t back = 1; back <= lookBack; ++back) {
        auto b = static_cast<unsigned char>(bytes[length - back]);
        if (isContinuation(b)) continue;
        if (b < 0x80) return length;
        std::size_t needed = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // For 61 E2 82 the lead E2 is found at `back` 2 but needs 3 bytes, so the length is 1 and
        // E2 82 waits.
        return back >= needed ? length : length - back;
    }
    // No lead byte is near the end, so waiting couldn't complete anything.
    return length;
}

std::string UTF8Pieces::decode(std::string_view bytes) {
    carry_.append(bytes);
    std::size_t complete = completeLength(carry_);
    std::string text = replacingInvalid(std::string_view(carry_).substr(0, complete));
    // At most three bytes stay, as a four-byte character lacks at least one.
    carry_.erase(0, complete);
    return text;
}

std::string UTF8Pieces::finish() {
    std::string text = replacingInvalid(carry_);
    carry_.clear();
    return text;
}

}  // namespace vestrel
