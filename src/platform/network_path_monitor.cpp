/*
 * The netlink socket serves only as an alarm: its messages are thrown away, and the path is
 * rebuilt from the interface list and the kernel's route tables. start opens the socket and
 * delivers a first path. After that waitForChange drains each wake-up, sets a settling timer if
 * none is running and waits again; the timer calls deliver. The monitor's changing state is
 * touched on queue_, so start posts its work there and stop waits for it.
 */
#include "platform/network_path_monitor.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"

namespace vestrel {
namespace {

// Reads to the end without asking for the size, which /proc files report as zero. A file that
// can't be opened gives empty text, and so no gateways.
std::string readWhole(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool allZero(const std::string& hex) { return hex.find_first_not_of('0') == std::string::npos; }

std::optional<std::string> ipv4FromRouteHex(const std::string& hex) {
    if (hex.size() != 8) return std::nullopt;
    in_addr address{};
    try {
        // /proc/net/route prints the address as the kernel holds it in memory.
        address.s_addr = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    } catch (...) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

// These digits already stand in network order, so each pair is one byte on any machine: "fe80", 26
// zeros and "01" give fe80::1.
std::optional<std::string> ipv6FromRouteHex(const std::string& hex) {
    if (hex.size() != 32) return std::nullopt;
    in6_addr address{};
    for (int i = 0; i < 16; ++i) {
        try {
            address.s6_addr[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
        } catch (...) {
            return std::nullopt;
        }
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

// IPv4 gateways come first, then IPv6, in table order. The order counts, because NetworkPath
// compares its vectors element by element.
std::vector<std::string> parseDefaultGateways(const std::string& ipv4Routes, const std::string& ipv6Routes) {
    std::vector<std::string> gateways;
    auto add = [&](std::string gateway) {
        // Default routes that differ only in metric give the same text, which is kept once.
        if (std::find(gateways.begin(), gateways.end(), gateway) == gateways.end()) gateways.push_back(gateway);
    };
    std::istringstream v4(ipv4Routes);
    std::string line;
    std::getline(v4, line);  // the header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
        // Destination and mask of zero match every address, which makes the route a default one. A
        // zero gateway means the route goes straight out of the interface, so there is none to
        // list.
        if (!allZero(destination) || !allZero(mask) || allZero(gateway)) continue;
        if (auto address = ipv4FromRouteHex(gateway)) add(*address + " dev " + name);
    }
    std::istringstream v6(ipv6Routes);
    // This table has no header line: the first line is already a route.
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, nextHop, metric, refs, use, flags, name;
        if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refs >> use >>
              flags >> name)) {
            continue;
        }
        // The prefix length does the mask's work here: a length of zero matches every address.
        if (!allZero(destination) || !allZero(length) || allZero(nextHop) || name == "lo") continue;
        if (auto address = ipv6FromRouteHex(nextHop)) add(*address + " dev " + name);
    }
    return gateways;
}

NetworkPath networkPathFrom(const std::vector<InterfaceAddress>& addresses) {
    NetworkPath path;
    for (const auto& entry : addresses) {
        // The link-layer entries that getifaddrs also lists have no IP bytes, so the test for an
        // empty address drops them.
        const bool usable = (entry.flags & IFF_UP) && (entry.flags & IFF_RUNNING) && !(entry.flags & IFF_LOOPBACK) &&
                            !entry.address.empty();
        if (!usable) continue;
        if (std::find(path.interfaces.begin(), path.interfaces.end(), entry.name) == path.interfaces.end()) {
            path.interfaces.push_back(entry.name);
        }
    }
    path.satisfied = !path.interfaces.empty();
    return path;
}

NetworkPath currentNetworkPath(const NetworkInterfaces& interfaces) {
    NetworkPath path = networkPathFrom(interfaces.addresses());
    if (path.satisfied) path.gateways = parseDefaultGateways(readWhole("/proc/net/route"), readWhole("/proc/net/ipv6_route"));
    return path;
}

struct NetlinkPathMonitor::Socket {
    explicit Socket(const QueueStrand& executor) : descriptor(executor) {}
    boost::asio::posix::stream_descriptor descriptor;
};

std::shared_ptr<NetlinkPathMonitor> NetlinkPathMonitor::create(std::shared_ptr<Scheduler> scheduler) {
    scheduler = requireScheduler(std::move(scheduler), "NetlinkPathMonitor");
    return std::shared_ptr<NetlinkPathMonitor>(new NetlinkPathMonitor(std::move(scheduler)));
}

NetlinkPathMonitor::NetlinkPathMonitor(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
NetlinkPathMonitor::~NetlinkPathMonitor() = default;

void NetlinkPathMonitor::start(Handler handler) {
    queue_.async([self = shared_from_this(), handler = std::move(handler)]() mutable {
        // stop may have run before this job did; opening the socket then would leave it watching
        // for nobody.
        if (self->stopped_) return;
        self->handler_ = std::move(handler);
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            self->socket_ = std::make_unique<Socket>(self->queue_.executor());
            // From here the stream descriptor owns fd and closes it.
            self->socket_->descriptor.assign(fd);
            self->waitForChange();
        } else {
            hostLog().warn("Can't watch the network for changes (routing netlink: {}); the relay reconnects on its own schedule",
                           std::strerror(errno));
            if (fd >= 0) ::close(fd);
        }
        // Runs even when watching failed, so the caller still gets one path. With the socket bound
        // first, a change during this read still wakes the wait.
        self->deliver();
    });
}

void NetlinkPathMonitor::stop() {
    // Waiting for the queue lets a handler that is already running finish, which is what stop
    // promises its caller.
    queue_.sync([self = shared_from_this()] {
        self->stopped_ = true;
        self->handler_ = nullptr;
        self->settle_.cancel();
        if (self->socket_) {
            boost::system::error_code ignored;
            // Closing ends the pending wait with an error, and its callback then returns without
            // waiting again.
            self->socket_->descriptor.close(ignored);
        }
    });
}

void NetlinkPathMonitor::waitForChange() {
    // The callback holds only a weak reference, so a wait that may never end doesn't keep the
    // monitor alive.
    socket_->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                   [weak = weak_from_this()](const boost::system::error_code& error) {
                                       auto self = weak.lock();
                                       if (!self || error || self->stopped_) return;
                                       self->drain();
                                       // The timer runs from the first change and isn't pushed
                                       // back by later ones: changes at 0, 50 and 150 ms give one
                                       // delivery at about 200 ms, and a steady stream can't put
                                       // it off.
                                       if (!self->settling_) {
                                           self->settling_ = true;
                                           self->settle_ = self->scheduler_->after(self->queue_, kSettleTime, [weak] {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               self->settling_ = false;
                                               self->deliver();
                                           });
                                       }
                                       self->waitForChange();
                                   });
}

void NetlinkPathMonitor::drain() {
    // What changed doesn't matter: the path is read afresh once things settle.
    char buffer[8192];
    for (;;) {
        // Reads until nothing is left; otherwise the socket would stay readable and the next wait
        // would fire at once.
        auto received = ::recv(socket_->descriptor.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (received > 0) continue;
        if (received < 0 && (errno == ENOBUFS || errno == EINTR)) continue;  // overrun: still a change
        break;
    }
}

void NetlinkPathMonitor::deliver() {
    VESTREL_ASSERT_ON(queue_);
    if (stopped_ || !handler_) return;
    handler_(currentNetworkPath(SystemNetworkInterfaces()));
}

}  // namespace vestrel
