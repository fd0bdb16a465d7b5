#include "connection/pairing_request_limit.hpp"

#include <iterator>

namespace vestrel {

bool PairingRequestLimit::mayAsk(const StrangerAddress& address, MonotonicTime now) {
    // Addresses whose interval has run out are forgotten, so the table stays
    // as small as the number of recent askers.
    for (auto it = lastAsked_.begin(); it != lastAsked_.end();) {
        it = now - it->second >= interval_ ? lastAsked_.erase(it) : std::next(it);
    }
    if (lastAsked_.count(address) != 0) return false;
    lastAsked_.emplace(address, now);
    return true;
}

}  // namespace vestrel
