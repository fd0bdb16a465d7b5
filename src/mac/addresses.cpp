/*
 * Filters interface addresses down to those worth handing out and writes each with the port.
 * reachableAddresses passes every entry through usable, which judges the interface, and formatted,
 * which judges the address range, then drops repeats and cuts the list. The overload with an
 * environment only supplies the interfaces.
 */
#include "mac/addresses.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

#include "mac/mac_environment.hpp"

namespace vestrel {
namespace {

bool usable(const InterfaceAddress& entry) {
    constexpr unsigned kNeeded = IFF_UP | IFF_RUNNING;
    if ((entry.flags & kNeeded) != kNeeded || (entry.flags & IFF_LOOPBACK) != 0) return false;
    if (entry.address.empty()) return false;
    // rfind from position 0 tests the prefix, so awdl0 is left out whatever its number.
    return entry.name.rfind("awdl", 0) != 0 && entry.name.rfind("llw", 0) != 0;
}

std::optional<std::string> formatted(const InterfaceAddress& entry, std::uint16_t port) {
    const auto& bytes = entry.address;
    if (entry.family == AF_INET6 && bytes.size() == 16) {
        // The first byte decides: 0x26 & 0xE0 is 0x20, so it is global, and 0xFD & 0xFE is 0xFC,
        // so it is unique-local. Link-local 0xFE passes neither test.
        bool global = (bytes[0] & 0xE0) == 0x20;
        bool uniqueLocal = (bytes[0] & 0xFE) == 0xFC;
        if (!global && !uniqueLocal) return std::nullopt;
        auto text = addressString(bytes, AF_INET6);
        if (!text) return std::nullopt;
        return "[" + *text + "]:" + std::to_string(port);
    }
    if (entry.family == AF_INET && bytes.size() == 4) {
        if (bytes[0] != 100 || bytes[1] < 64 || bytes[1] > 127) return std::nullopt;
        auto text = addressString(bytes, AF_INET);
        if (!text) return std::nullopt;
        return *text + ":" + std::to_string(port);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> addressString(const std::vector<std::uint8_t>& address, int family) {
    // inet_ntop reads as many bytes as the family implies, so the size must match first.
    std::size_t needed = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (needed == 0 || address.size() != needed) return std::nullopt;
    char buffer[46] = {};
    if (::inet_ntop(family, address.data(), buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

std::vector<std::string> reachableAddresses(std::uint16_t port, const std::vector<InterfaceAddress>& interfaces) {
    std::vector<std::string> result;
    for (const auto& entry : interfaces) {
        if (!usable(entry)) continue;
        auto text = formatted(entry, port);
        if (!text || std::find(result.begin(), result.end(), *text) != result.end()) continue;
        result.push_back(std::move(*text));
    }
    // Cut after repeats are dropped, so they don't use up places.
    if (result.size() > kMaxReachableAddresses) result.resize(kMaxReachableAddresses);
    return result;
}

std::vector<std::string> reachableAddresses(const MacEnvironment& environment, std::uint16_t port) {
    return reachableAddresses(port, environment.interfaces->addresses());
}

}  // namespace vestrel
