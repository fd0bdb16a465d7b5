/*
 * Checks, without consuming anything, whether the bytes start with one whole handshake frame that
 * decodes to a ClientHello.
 */
#include "connection/unread_hello.hpp"

#include "wire/coders.hpp"
#include "wire/handshake.hpp"
#include "wire/kind.hpp"

namespace vestrel {

bool beginsWithCompleteHello(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5) return false;
    // The big-endian length counts the kind byte and the payload, so length 11 means 10 payload
    // bytes from offset 5.
    const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    if (length < 1 || bytes.size() - 4 < length) return false;
    if (bytes[4] != static_cast<std::uint8_t>(Wire::Kind::handshake)) return false;
    auto message = Wire::decode<Handshake>(bytes.subspan(5, length - 1));
    return message && message->as<Handshake::ClientHello>() != nullptr;
}

}  // namespace vestrel
