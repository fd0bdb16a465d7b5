#include "connection/stranger_roster.hpp"

#include <algorithm>

namespace vestrel {

std::vector<Uuid> StrangerRoster::admit(const Uuid& id, const StrangerAddress& address, MonotonicTime now) {
    std::vector<Uuid> evicted;
    const auto fromAddress = static_cast<std::size_t>(std::count_if(
        strangers_.begin(), strangers_.end(), [&](const auto& entry) { return entry.second.address == address; }));
    if (fromAddress >= limits_.perAddress) {
        // The address's share is taken: its own oldest silent stranger makes room, nobody else's.
        auto oldest = pickToClose(address);
        if (oldest == strangers_.end()) return {id};
        evicted.push_back(oldest->first);
        strangers_.erase(oldest);
    }
    while (strangers_.size() >= limits_.most) {
        auto oldest = pickToClose(std::nullopt);
        if (oldest == strangers_.end()) {
            // All of them wait for the owner: none is pushed out, and the newcomer isn't let in.
            evicted.push_back(id);
            return evicted;
        }
        evicted.push_back(oldest->first);
        strangers_.erase(oldest);
    }
    Stranger stranger{address};
    stranger.order = admitted_++;
    stranger.lastHeard = now;
    stranger.handshakeDue = now + limits_.handshake;
    strangers_.emplace(id, stranger);
    return evicted;
}

std::map<Uuid, StrangerRoster::Stranger>::iterator StrangerRoster::pickToClose(
    const std::optional<StrangerAddress>& address) {
    // Silent strangers go first, oldest first. Within an address's share only
    // they may go; across all, one that has spoken goes when no silent one is
    // left. One waiting for the owner never goes.
    auto ranksBefore = [](const Stranger& a, const Stranger& b) {
        if (a.spoke != b.spoke) return !a.spoke;
        return a.order < b.order;
    };
    auto chosen = strangers_.end();
    for (auto it = strangers_.begin(); it != strangers_.end(); ++it) {
        const Stranger& stranger = it->second;
        if (stranger.waiting) continue;
        if (address && (stranger.address != *address || stranger.spoke)) continue;
        if (chosen == strangers_.end() || ranksBefore(stranger, chosen->second)) chosen = it;
    }
    return chosen;
}

void StrangerRoster::heard(const Uuid& id, MonotonicTime now) {
    if (auto it = strangers_.find(id); it != strangers_.end()) {
        it->second.lastHeard = now;
        it->second.spoke = true;
    }
}

void StrangerRoster::waitingForOwner(const Uuid& id, bool waiting, MonotonicTime now) {
    auto it = strangers_.find(id);
    if (it == strangers_.end() || it->second.waiting == waiting) return;
    auto& stranger = it->second;
    stranger.waiting = waiting;
    if (waiting) {
        stranger.waitingSince = now;
    } else {
        // The owner's time doesn't count: both clocks start again where they stood.
        stranger.handshakeDue += now - stranger.waitingSince;
        stranger.lastHeard = now;
    }
}

void StrangerRoster::handshakeEnded(const Uuid& id) {
    if (auto it = strangers_.find(id); it != strangers_.end()) {
        it->second.handshakeOver = true;
        it->second.waiting = false;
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
    if (!stranger.handshakeOver) due = std::min(due, stranger.handshakeDue);
    return due;
}

std::vector<Uuid> StrangerRoster::overdue(MonotonicTime now) const {
    std::vector<Uuid> result;
    for (const auto& [id, stranger] : strangers_) {
        if (auto due = deadline(stranger); due && *due <= now) result.push_back(id);
    }
    return result;
}

std::optional<MonotonicTime> StrangerRoster::nextDeadline() const {
    std::optional<MonotonicTime> earliest;
    for (const auto& [id, stranger] : strangers_) {
        auto due = deadline(stranger);
        if (due && (!earliest || *due < *earliest)) earliest = due;
    }
    return earliest;
}

}  // namespace vestrel
