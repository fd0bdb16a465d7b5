/*
 * Feeds made-up route tables and interface lists to the parsing functions, so those results don't
 * depend on the machine, and then starts the real monitor once. The monitor's first report is
 * compared with a direct reading of the system's interfaces.
 */
#include "platform/network_path_monitor.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/inbox.hpp"

namespace vestrel {
namespace {

TEST(NetworkPath, DefaultGatewaysFromTheKernelsRouteTables) {
    // The address is printed as one 32-bit number, so on a little-endian machine its bytes read
    // from the back: 0101A8C0 is C0 A8 01 01, or 192.168.1.1. A default route has destination and
    // mask zero.
    const std::string ipv4 =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"    // default via 192.168.1.1
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"    // on-link subnet
        "wg0\t0000400A\t0100400A\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n"       // a route that isn't default
        "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";  // second default via 10.0.0.1
    // These addresses are in reading order. The second line has prefix length 0x40, or 64, and the
    // third has no gateway, so just the first counts.
    const std::string ipv6 =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00450003 eth0\n"
        "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";
    EXPECT_EQ(parseDefaultGateways(ipv4, ipv6),
              (std::vector<std::string>{"192.168.1.1 dev eth0", "10.0.0.1 dev wlan0", "fe80::1 dev eth0"}));
    EXPECT_TRUE(parseDefaultGateways("", "").empty());
    EXPECT_TRUE(parseDefaultGateways("header\nbroken line\n", "too few fields\n").empty());
}

TEST(NetworkPath, InterfacesThatCarryTraffic) {
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    std::vector<InterfaceAddress> list = {
        {"lo", upRunning | IFF_LOOPBACK, AF_INET, {127, 0, 0, 1}},
        {"eth0", upRunning, AF_PACKET, {}},
        {"eth0", upRunning, AF_INET, {192, 168, 1, 5}},
        {"eth0", upRunning, AF_INET6, std::vector<std::uint8_t>(16, 1)},
        {"wlan0", IFF_UP, AF_INET, {10, 0, 0, 2}},  // not running
        {"wg0", upRunning, AF_INET, {100, 64, 0, 7}},
    };
    // eth0 has three entries but is named once. The loopback and the interface that isn't running
    // are left out.
    NetworkPath path = networkPathFrom(list);
    EXPECT_TRUE(path.satisfied);
    EXPECT_EQ(path.interfaces, (std::vector<std::string>{"eth0", "wg0"}));

    // Loopback, an entry without an IP address and an interface that isn't running don't make a
    // path, not even together.
    EXPECT_FALSE(networkPathFrom({list[0], list[1], list[4]}).satisfied);
}

TEST(NetworkPath, TheMonitorDeliversTheCurrentPathAtStart) {
    auto monitor = NetlinkPathMonitor::create(std::make_shared<QueueScheduler>());
    test::Inbox<NetworkPath> paths;
    monitor->start([&](const NetworkPath& path) { paths.push(path); });
    auto first = paths.wait();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, currentNetworkPath(SystemNetworkInterfaces()));
    // The callback refers to paths, so the monitor is stopped while paths still exists.
    monitor->stop();
}

}  // namespace
}  // namespace vestrel
