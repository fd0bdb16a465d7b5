#include "connection/stranger_roster.hpp"

#include <algorithm>

namespace vestrel {

std::vector<Uuid> StrangerRoster::admit(const Uuid& id, MonotonicTime now) {
    std::vector<Uuid> evicted;
    while (strangers_.size() >= limits_.most) {
        // The oldest that isn't waiting for the owner makes room.
        auto oldest = strangers_.end();
        for (auto it = strangers_.begin(); it != strangers_.end(); ++it) {
            if (it->second.waiting) continue;
            if (oldest == strangers_.end() || it->second.order < oldest->second.order) oldest = it;
        }
        if (oldest == strangers_.end()) {
            // All of them wait for the owner: none is pushed out, and the newcomer isn't let in.
            evicted.push_back(id);
            return evicted;
        }
        evicted.push_back(oldest->first);
        strangers_.erase(oldest);
    }
    Stranger stranger;
    stranger.order = admitted_++;
    stranger.lastHeard = now;
    stranger.handshakeDue = now + limits_.handshake;
    strangers_[id] = stranger;
    return evicted;
}

void StrangerRoster::heard(const Uuid& id, MonotonicTime now) {
    if (auto it = strangers_.find(id); it != strangers_.end()) it->second.lastHeard = now;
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
