/*
 * Builds the mDNS service record from the current members on each call; without an account key the
 * "a" entry is still there, but empty.
 */
#include "connection/mac_advertisement.hpp"

namespace vestrel {

std::vector<std::pair<std::string, std::string>> MacAdvertisement::txtRecord() const {
    return {
        {"id", deviceID.toString()},
        {"n", name},
        {"k", std::string(toString(kind))},
        {"a", accountKeyID.substr(0, 12)},
        {"v", std::to_string(version)},
    };
}

MdnsService MacAdvertisement::service(std::uint16_t port) const {
    return MdnsService{name, serviceType, port, txtRecord()};
}

}  // namespace vestrel
