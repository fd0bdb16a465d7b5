/*
 * Reduces a peer's address to the small value that the stranger limits compare, and prints it for
 * the log. Each factory starts from the default value, the relay family with eight zero bytes, and
 * the IPv4 and IPv6 ones then set the family and overwrite bytes. Bytes left unused stay zero, so
 * two values for one origin compare equal.
 */
#include "connection/stranger_address.hpp"

#include <algorithm>
#include <cstdio>

namespace vestrel {

StrangerAddress StrangerAddress::relayed() { return StrangerAddress(); }

StrangerAddress StrangerAddress::ipv4(const std::array<std::uint8_t, 4>& bytes) {
    StrangerAddress address;
    address.family_ = Family::v4;
    std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
    return address;
}

StrangerAddress StrangerAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
    // ::ffff:a.b.c.d is an IPv4 peer reaching a dual-stack socket.
    static constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin())) {
        return ipv4({bytes[12], bytes[13], bytes[14], bytes[15]});
    }
    StrangerAddress address;
    address.family_ = Family::v6;
    std::copy(bytes.begin(), bytes.begin() + 8, address.bytes_.begin());
    return address;
}

std::string StrangerAddress::description() const {
    char text[48];
    switch (family_) {
        case Family::relay:
            return "relay";
        case Family::v4:
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
            return text;
        case Family::v6:
            // Byte pairs join high byte first: 0x20 and 0x01 print as 2001.
            std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", (bytes_[0] << 8) | bytes_[1],
                          (bytes_[2] << 8) | bytes_[3], (bytes_[4] << 8) | bytes_[5], (bytes_[6] << 8) | bytes_[7]);
            return text;
    }
    return "relay";
}

}  // namespace vestrel
