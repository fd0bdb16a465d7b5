/*
 * Checks which interface addresses are offered as host and port text, and how raw address bytes
 * become text. The lists are built by hand and passed straight to reachableAddresses, so the
 * results don't depend on the machine's own network.
 */
#include "mac/addresses.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

namespace vestrel {
namespace {

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// A colon in the text selects IPv6. The buffer must be sized before inet_pton, which writes 4 or
// 16 bytes into it without knowing its length.
InterfaceAddress entry(const std::string& name, const std::string& text, unsigned flags = kUp) {
    InterfaceAddress item{name, flags, text.find(':') == std::string::npos ? AF_INET : AF_INET6, {}};
    item.address.resize(item.family == AF_INET ? 4 : 16);
    EXPECT_EQ(::inet_pton(item.family, text.c_str(), item.address.data()), 1) << text;
    return item;
}

TEST(ReachableAddresses, KeepsSharedSpaceIPv4AndGlobalOrUniqueLocalIPv6) {
    std::vector<InterfaceAddress> list{
        entry("tailscale0", "100.64.1.2"),
        entry("eth0", "192.168.1.2"),
        entry("eth0", "10.0.0.7"),
        entry("eth0", "172.16.4.4"),
        entry("eth0", "169.254.3.3"),
        entry("eth1", "100.128.0.1"),
        entry("eth1", "100.63.255.255"),
        entry("wg0", "fd00::1"),
        entry("eth0", "fe80::1"),
        entry("eth0", "2001:db8::5"),
        entry("eth0", "::1"),
        entry("lo", "100.64.9.9", kUp | IFF_LOOPBACK),
        entry("eth2", "100.64.7.7", IFF_UP),  // not running
        entry("awdl0", "2001:db8::6"),
        entry("llw0", "100.64.8.8"),
        {"eth0", kUp, AF_PACKET, {}},
    };
    EXPECT_EQ(reachableAddresses(51515, list),
              (std::vector<std::string>{"100.64.1.2:51515", "[fd00::1]:51515", "[2001:db8::5]:51515"}));
}

TEST(ReachableAddresses, ListsEachAddressOnceAndAtMostSix) {
    std::vector<InterfaceAddress> list{entry("a", "100.64.0.1"), entry("b", "100.64.0.1")};
    // With the doubled first address this makes ten entries but nine distinct addresses. The
    // duplicate uses up no place, so the sixth result ends in 6.
    for (int i = 2; i <= 9; ++i) list.push_back(entry("c", "100.64.0." + std::to_string(i)));
    auto result = reachableAddresses(80, list);
    ASSERT_EQ(result.size(), 6u);
    EXPECT_EQ(result.front(), "100.64.0.1:80");
    EXPECT_EQ(result.back(), "100.64.0.6:80");
}

TEST(ReachableAddresses, AddressStringRefusesWrongSizes) {
    EXPECT_EQ(addressString({100, 64, 0, 1}, AF_INET), "100.64.0.1");
    EXPECT_EQ(addressString({100, 64, 0}, AF_INET), std::nullopt);
    EXPECT_EQ(addressString({1, 2, 3, 4}, AF_INET6), std::nullopt);
    EXPECT_EQ(addressString({1, 2, 3, 4}, AF_UNIX), std::nullopt);
}

}  // namespace
}  // namespace vestrel
