#pragma once
// NetworkPathMonitor: the computer's network path (which interfaces carry
// traffic, through which gateways) and its changes. The Linux backend listens
// to the kernel's routing netlink (links, addresses and routes) on its own
// serial queue and reads the path afresh after each burst of changes;
// its test double lives in tests/support.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "platform/network_interfaces.hpp"

namespace vestrel {

struct NetworkPath {
    // Some interface other than loopback is up, running and has an address.
    bool satisfied = false;
    // Those interfaces' names, in the system's order, each once.
    std::vector<std::string> interfaces;
    // The default routes' gateways, as "<address> dev <interface>".
    std::vector<std::string> gateways;
    bool operator==(const NetworkPath&) const = default;
};

class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathMonitor() = default;
    // Delivers the current path soon after, then the path after every change;
    // the handler runs on the monitor's own queue. Call once.
    virtual void start(Handler handler) = 0;
    // No handler runs once this returns (not to be called from the handler).
    virtual void stop() = 0;
};

class NetlinkPathMonitor final : public NetworkPathMonitor,
                                 public std::enable_shared_from_this<NetlinkPathMonitor> {
public:
    // Changes closer together than this are read as one.
    static constexpr std::chrono::milliseconds kSettleTime{200};

    // The scheduler times the settling.
    static std::shared_ptr<NetlinkPathMonitor> create(std::shared_ptr<Scheduler> scheduler);
    ~NetlinkPathMonitor() override;
    void start(Handler handler) override;
    void stop() override;

private:
    explicit NetlinkPathMonitor(std::shared_ptr<Scheduler> scheduler);
    void waitForChange();
    void drain();
    void deliver();

    const std::shared_ptr<Scheduler> scheduler_;
    SerialQueue queue_{"app.quintar.path"};
    struct Socket;
    std::unique_ptr<Socket> socket_;
    Handler handler_;
    ScheduledJob settle_;
    bool settling_ = false;
    bool stopped_ = false;
};

// The path as the system shows it now.
NetworkPath currentNetworkPath(const NetworkInterfaces& interfaces);
// The default routes of /proc/net/route and /proc/net/ipv6_route.
std::vector<std::string> parseDefaultGateways(const std::string& ipv4Routes, const std::string& ipv6Routes);
// From an interface list (the gateways left empty).
NetworkPath networkPathFrom(const std::vector<InterfaceAddress>& addresses);

}  // namespace vestrel
