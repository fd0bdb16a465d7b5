#pragma once
// SessionLimits: how many viewer sessions the host keeps open, counted per
// key and device (the channel's key identifier with the peer's device
// identifier) and in all. A new session for a key and device already at its
// share closes that pair's oldest session the owner doesn't see listed (else
// its oldest); past the limit in all, the new session is turned away. Every
// adopted session counts, listed or not, until it ends or is closed to make
// room.
//
// A plain object with no I/O; the host model keeps one on the main actor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wire/uuid.hpp"

namespace vestrel {

class SessionLimits {
public:
    static constexpr std::size_t kPerKeyAndDevice = 8;
    static constexpr std::size_t kInAll = 32;

    struct Decision {
        bool admitted = true;
        // The pair's session to close to make room for the new one.
        std::optional<Uuid> closeOlder;
        bool operator==(const Decision&) const = default;
    };

    // What to do with a new session of this key and device. isListed says
    // which open sessions the owner sees in the viewers list.
    Decision admit(const std::string& keyID, const Uuid& deviceID,
                   const std::function<bool(const Uuid&)>& isListed) const;

    // The session counts from now on (after an admitting decision).
    void opened(const Uuid& id, const std::string& keyID, const Uuid& deviceID);
    // The session no longer counts: it ended, or it is being closed to make room.
    void closed(const Uuid& id);

    std::size_t count() const { return open_.size(); }

private:
    struct Open {
        Uuid id;
        std::string keyID;
        Uuid deviceID;
    };
    std::vector<Open> open_;  // oldest first
};

}  // namespace vestrel
