#pragma once
// MdnsAdvertiser: announces one DNS-SD service on the local network, so that
// viewers can find this computer by browsing for its service type.
//
// The Linux backend talks to the Avahi daemon over the system bus. When no
// daemon is reachable it logs that once and keeps trying in the background;
// the caller goes on working without an advertisement.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vestrel {

struct MdnsService {
    std::string name;  // the instance name shown to browsers
    std::string type;  // e.g. "_quintar._tcp"
    std::uint16_t port = 0;
    // TXT entries, in order; each becomes "key=value".
    std::vector<std::pair<std::string, std::string>> txt;

    bool operator==(const MdnsService&) const = default;
};

class MdnsAdvertiser {
public:
    virtual ~MdnsAdvertiser() = default;
    // Announces the service, replacing whatever this advertiser announced before.
    // Returns at once; safe from any thread.
    virtual void publish(const MdnsService& service) = 0;
    // Withdraws the announcement, if any. Returns at once; safe from any thread.
    virtual void withdraw() = 0;
};

// The Avahi-backed advertiser. Never fails: without a daemon it only logs.
std::shared_ptr<MdnsAdvertiser> makeMdnsAdvertiser();

}  // namespace vestrel
