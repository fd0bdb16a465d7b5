#pragma once
// A small DNS-SD browser for tests, on the Avahi client: finds services of a
// type and resolves them to a port and TXT entries, as a viewer would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vestrel::test {

struct BrowsedService {
    std::string name;
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt;
};

// True when an mDNS daemon answers on the system bus.
bool mdnsDaemonAvailable();

class MdnsBrowser {
public:
    explicit MdnsBrowser(const std::string& type);
    ~MdnsBrowser();
    MdnsBrowser(const MdnsBrowser&) = delete;
    MdnsBrowser& operator=(const MdnsBrowser&) = delete;

    // Waits until the service called `name` is resolved and matches, or the time runs out.
    std::optional<BrowsedService> waitFor(const std::string& name,
                                          const std::function<bool(const BrowsedService&)>& matches,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until no service called `name` is announced.
    bool waitUntilGone(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vestrel::test
