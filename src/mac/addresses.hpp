#pragma once
// The addresses at which a distant viewer can reach this computer directly:
// shared-address-space IPv4 (100.64.0.0/10, as VPN overlays hand out) and
// global or unique-local IPv6. Private LAN ranges and link-local addresses
// are left out: a viewer on the same network finds the host by mDNS.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace vestrel {

struct MacEnvironment;

constexpr std::size_t kMaxReachableAddresses = 6;

// At most six "address:port" texts (IPv6 in brackets), interface order, no repeats.
std::vector<std::string> reachableAddresses(std::uint16_t port, const std::vector<InterfaceAddress>& interfaces);
std::vector<std::string> reachableAddresses(const MacEnvironment& environment, std::uint16_t port);

// inet_ntop of 4 or 16 address bytes; absent when it fails.
std::optional<std::string> addressString(const std::vector<std::uint8_t>& address, int family);

}  // namespace vestrel
