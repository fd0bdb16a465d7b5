/*
 * Makes, reads and writes UUIDs as 16 raw bytes. Random ones are filled by the kernel and then
 * stamped with version and variant bits; parse folds 32 hexadecimal digits into bytes, and
 * toString unfolds them with hyphens in the same places, so its text parses back to the same
 * value.
 */
#include "wire/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vestrel {
namespace {

// Positions in the 36-character text, whereas toString places its hyphens by byte index.
constexpr bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void fillRandom(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        // getrandom may deliver fewer bytes than asked, or be interrupted by a signal before
        // delivering any, so the loop asks again for the remainder.
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's random source no identifier can be trusted to be unique.
            throw std::runtime_error("The system's random source is unavailable.");
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Uuid Uuid::random() {
    Bytes bytes;
    fillRandom(bytes.data(), bytes.size());
    // Clearing before setting keeps the other bits random: 0xFF becomes 0x4F here and 0xBF below,
    // leaving 122 random bits.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    size_t nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int v = hexValue(text[i]);
        if (v < 0) return std::nullopt;
        // The first digit of a pair fills the high half: "A7" gives 160, then 160 | 7 = 167. The
        // 36 characters less 4 hyphens make 32 digits, so the index stays below 16.
        bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0F];
    }
    return out;
}

}  // namespace vestrel
