/*
 * Keeps the strangers in one map and works out from it whom a newcomer displaces and whose time is
 * up. The flags set by answered, waitingForOwner and handshakeEnded steer both pickToClose, which
 * admit uses to find a victim, and deadline, which overdue and nextDeadline share. No connection
 * is closed here: callers receive identifiers and act on them.
 */
#include "connection/stranger_roster.hpp"

#include <algorithm>
#include <set>

namespace vestrel {

// The address's share is settled before the total, since a place freed there counts towards both.
// The newcomer is listed last, so it is never a candidate itself. If it is turned away at the
// total, strangers already evicted for its address's share are still returned and must be closed
// too.
std::vector<Uuid> StrangerRoster::admit(const Uuid& id, const StrangerAddress& address, MonotonicTime now,
                                        const ReadArrived& readArrived) {
    std::vector<Uuid> evicted;
    std::set<Uuid> read;
    // Closes the stranger that ranks lowest among those it could replace
    // (`scope`'s, or all), once what arrived for it has been read: that may
    // raise its rank or show it gone, and another is chosen. False when every
    // candidate waits for the owner.
    auto makeRoom = [&](const std::optional<StrangerAddress>& scope) {
        for (;;) {
            auto chosen = pickToClose(scope);
            if (chosen == strangers_.end()) return false;
            const Uuid candidate = chosen->first;
            // insert succeeds only the first time, so a candidate is read once and evicted if it
            // is chosen again; that also ends the loop. The callback may remove the entry, which
            // would leave `chosen` dangling, so the next round picks afresh.
            if (readArrived && read.insert(candidate).second) {
                readArrived(candidate);
                if (scope ? countFrom(*scope) < limits_.perAddress : strangers_.size() < limits_.most) return true;
                continue;
            }
            evicted.push_back(candidate);
            strangers_.erase(chosen);
            return true;
        }
    };
    while (countFrom(address) >= limits_.perAddress) {
        if (!makeRoom(address)) {
            evicted.push_back(id);
            return evicted;
        }
    }
    while (strangers_.size() >= limits_.most) {
        if (!makeRoom(std::nullopt)) {
            evicted.push_back(id);
            return evicted;
        }
    }
    Stranger stranger{address};
    stranger.order = admitted_++;
    stranger.lastHeard = now;
    stranger.handshakeDue = now + limits_.handshake;
    strangers_.emplace(id, stranger);
    return evicted;
}

std::size_t StrangerRoster::countFrom(const StrangerAddress& address) const {
    return static_cast<std::size_t>(std::count_if(strangers_.begin(), strangers_.end(),
                                                  [&](const auto& entry) { return entry.second.address == address; }));
}

std::map<Uuid, StrangerRoster::Stranger>::iterator StrangerRoster::pickToClose(
    const std::optional<StrangerAddress>& address) {
    // Lowest rank first, the oldest within a rank; one waiting for the owner never goes.
    auto rank = [](const Stranger& stranger) { return stranger.answered ? 2 : 1; };
    // Rank outweighs age: an unanswered stranger of order 9 goes before an answered one of order
    // 3.
    auto ranksBefore = [&](const Stranger& a, const Stranger& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a.order < b.order;
    };
    auto chosen = strangers_.end();
    for (auto it = strangers_.begin(); it != strangers_.end(); ++it) {
        const Stranger& stranger = it->second;
        if (stranger.waiting) continue;
        if (address && stranger.address != *address) continue;
        if (chosen == strangers_.end() || ranksBefore(stranger, chosen->second)) chosen = it;
    }
    return chosen;
}

void StrangerRoster::heard(const Uuid& id, MonotonicTime now) {
    if (auto it = strangers_.find(id); it != strangers_.end()) {
        it->second.lastHeard = now;
    }
}

void StrangerRoster::answered(const Uuid& id) {
    // Once the handshake is over, a late call must not raise the rank again.
    if (auto it = strangers_.find(id); it != strangers_.end() && !it->second.handshakeOver) it->second.answered = true;
}

void StrangerRoster::waitingForOwner(const Uuid& id, bool waiting, MonotonicTime now) {
    auto it = strangers_.find(id);
    // A repeated call must change nothing: a second true would move waitingSince and lose the wait
    // so far, and a second false would add the wait to handshakeDue again.
    if (it == strangers_.end() || it->second.waiting == waiting) return;
    auto& stranger = it->second;
    stranger.waiting = waiting;
    if (waiting) {
        stranger.waitingSince = now;
    } else {
        // The owner's time doesn't count: both clocks start again where they stood.
        stranger.handshakeDue += now - stranger.waitingSince;
        // The quiet limit starts over in full. With the default limits, a stranger admitted at 0 s
        // that waits from 5 s to 25 s has its handshake due at 50 s and its quiet limit at 35 s.
        stranger.lastHeard = now;
    }
}

// Leaves lastHeard alone, so the quiet limit runs on from its last value. Clearing `waiting` makes
// the stranger closable again.
void StrangerRoster::handshakeEnded(const Uuid& id) {
    if (auto it = strangers_.find(id); it != strangers_.end()) {
        it->second.handshakeOver = true;
        it->second.waiting = false;
        it->second.answered = false;
    }
}

void StrangerRoster::remove(const Uuid& id) { strangers_.erase(id); }

std::optional<StrangerAddress> StrangerRoster::addressOf(const Uuid& id) const {
    auto it = strangers_.find(id);
    if (it == strangers_.end()) return std::nullopt;
    return it->second.address;
}

std::optional<MonotonicTime> StrangerRoster::deadline(const Stranger& stranger) const {
    if (stranger.waiting) return std::nullopt;
    MonotonicTime due = stranger.lastHeard + limits_.quiet;
    // The earlier limit wins: admitted at 0 s and last heard at 25 s, a stranger is due at 30 s by
    // default, not 35 s.
    if (!stranger.handshakeOver) due = std::min(due, stranger.handshakeDue);
    return due;
}

std::vector<Uuid> StrangerRoster::overdue(MonotonicTime now) const {
    std::vector<Uuid> result;
    for (const auto& [id, stranger] : strangers_) {
        // A deadline equal to `now` counts as passed, so a wake-up at exactly nextDeadline() finds
        // its stranger.
        if (auto due = deadline(stranger); due && *due <= now) result.push_back(id);
    }
    return result;
}

// None when the roster is empty or everyone waits for the owner.
std::optional<MonotonicTime> StrangerRoster::nextDeadline() const {
    std::optional<MonotonicTime> earliest;
    for (const auto& [id, stranger] : strangers_) {
        auto due = deadline(stranger);
        if (due && (!earliest || *due < *earliest)) earliest = due;
    }
    return earliest;
}

}  // namespace vestrel
