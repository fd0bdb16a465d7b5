/*
 * Turns the linked list from getifaddrs into plain values, one item for each list entry, so an
 * interface with an IPv4 and an IPv6 address appears twice under the same name.
 */
#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include "base/main_actor.hpp"

namespace vestrel {
namespace {

std::vector<std::uint8_t> addressBytes(const sockaddr* address) {
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        return {bytes, bytes + 4};
    }
    if (address->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin6_addr);
        return {bytes, bytes + 16};
    }
    return {};
}

}  // namespace

std::vector<InterfaceAddress> SystemNetworkInterfaces::addresses() const {
    assertNotOnMainActor("Listing the network interfaces");
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<InterfaceAddress> result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress item;
        item.name = entry->ifa_name ? entry->ifa_name : "";
        item.flags = entry->ifa_flags;
        // An interface can be listed without an address; ifa_addr is then null and the family
        // stays 0.
        item.family = entry->ifa_addr ? entry->ifa_addr->sa_family : 0;
        item.address = addressBytes(entry->ifa_addr);
        result.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace vestrel
