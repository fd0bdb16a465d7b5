#pragma once
// MacAdvertisement: the facts this computer announces by mDNS, and the
// service record built from them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/mdns_advertiser.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

struct MacAdvertisement {
    static constexpr const char* serviceType = "_quintar._tcp";

    Uuid deviceID;
    std::string name;  // the computer name; also the service name
    MacKind kind = MacKind::unknown;
    std::string accountKeyID;  // empty while there is none
    std::int64_t version = 1;

    bool operator==(const MacAdvertisement&) const = default;

    // "id", "n", "k", "a" (first 12 characters of the account key identifier), "v", in this order.
    std::vector<std::pair<std::string, std::string>> txtRecord() const;
    MdnsService service(std::uint16_t port) const;
};

}  // namespace vestrel
