#pragma once
// StrangerAddress: where a connection without a channel comes from, as the
// stranger limits count it. Every IPv4 address is one address; an IPv6
// address counts by its /64 network (one home or phone network hands out a
// whole /64); every relayed connection together counts as one address, since
// the relay hides where its viewers are. A plain value, ordered so it can key
// a map.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace vestrel {

class StrangerAddress {
public:
    // Every relayed connection.
    static StrangerAddress relayed();
    static StrangerAddress ipv4(const std::array<std::uint8_t, 4>& bytes);
    // Counted by its first 64 bits; an IPv4-mapped address counts as that IPv4 address.
    static StrangerAddress ipv6(const std::array<std::uint8_t, 16>& bytes);

    // For log lines: "relay", "192.0.2.7" or "2001:db8:0:1::/64".
    std::string description() const;

    auto operator<=>(const StrangerAddress&) const = default;

private:
    enum class Family : std::uint8_t { relay, v4, v6 };
    StrangerAddress() = default;

    Family family_ = Family::relay;
    std::array<std::uint8_t, 8> bytes_{};  // the IPv4 address, or the IPv6 network's 64 bits
};

}  // namespace vestrel
