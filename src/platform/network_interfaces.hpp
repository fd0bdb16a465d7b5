#pragma once
// NetworkInterfaces: the addresses of the computer's network interfaces, in
// the system's order (getifaddrs). Its double is in tests/support.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vestrel {

struct InterfaceAddress {
    std::string name;                   // "eth0", "wg0"
    unsigned flags = 0;                 // IFF_UP, IFF_RUNNING, IFF_LOOPBACK, ...
    int family = 0;                     // AF_INET, AF_INET6 or another family
    std::vector<std::uint8_t> address;  // 4 or 16 bytes, network order; empty when none
};

class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    // Empty when the list cannot be read.
    virtual std::vector<InterfaceAddress> addresses() const = 0;
};

class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    std::vector<InterfaceAddress> addresses() const override;
};

}  // namespace vestrel
