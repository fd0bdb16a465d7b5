#pragma once
// PairingRequestLimit: how often one address may ask the owner to pair. A
// newer pairing request takes the place of the one on the owner's screen, so
// a device asking over and over could keep the owner from ever answering
// anyone else; one address (StrangerAddress) may ask at most once per
// interval. Requests turned away don't count: the interval runs from the
// last request that reached the owner.
//
// No I/O and no clock of its own: the host server passes the time of its
// Scheduler. Not thread-safe: the server's queue only.

#include <chrono>
#include <map>

#include "base/scheduler.hpp"
#include "connection/stranger_address.hpp"

namespace vestrel {

class PairingRequestLimit {
public:
    explicit PairingRequestLimit(Duration interval = std::chrono::seconds(10)) : interval_(interval) {}

    // True when `address` may ask the owner at `now`, which then counts as its
    // latest request; false when its latest one was less than the interval ago.
    bool mayAsk(const StrangerAddress& address, MonotonicTime now);

    // Addresses whose interval is still running (tests).
    std::size_t remembered() const { return lastAsked_.size(); }

private:
    Duration interval_;
    std::map<StrangerAddress, MonotonicTime> lastAsked_;
};

}  // namespace vestrel
