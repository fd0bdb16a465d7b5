/*
 * Checks a new session against the ones open now. admit only answers and changes nothing; the
 * count moves through opened and closed alone.
 */
#include "model/session_limits.hpp"

#include <algorithm>

namespace vestrel {

SessionLimits::Decision SessionLimits::admit(const std::string& keyID, const Uuid& deviceID,
                                             const std::function<bool(const Uuid&)>& isListed) const {
    std::vector<const Open*> pair;
    for (const auto& session : open_) {
        if (session.keyID == keyID && session.deviceID == deviceID) pair.push_back(&session);
    }
    // The pair's share is checked before the total: with 32 open, 8 of them this pair's, a ninth
    // is still admitted in exchange for one of the eight.
    if (pair.size() >= kPerKeyAndDevice) {
        // Closing one of the pair's own keeps the total where it was.
        auto unlisted = std::find_if(pair.begin(), pair.end(), [&](const Open* s) { return !isListed(s->id); });
        return Decision{true, (unlisted != pair.end() ? *unlisted : pair.front())->id};
    }
    if (open_.size() >= kInAll) return Decision{false, std::nullopt};
    return Decision{};
}

void SessionLimits::opened(const Uuid& id, const std::string& keyID, const Uuid& deviceID) {
    // An id opened twice counts once and becomes the newest.
    closed(id);
    open_.push_back(Open{id, keyID, deviceID});
}

void SessionLimits::closed(const Uuid& id) {
    std::erase_if(open_, [&](const Open& session) { return session.id == id; });
}

}  // namespace vestrel
