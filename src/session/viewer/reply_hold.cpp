/*
 * Parks at most one answer per kind in a slot, stamped from a running counter. offer and release
 * compare bytes in flight with the limit in the same way, and nothing goes out by itself: the
 * owner has to call release to get parked answers back.
 */
#include "session/viewer/reply_hold.hpp"

#include <algorithm>

namespace vestrel {

std::optional<ReplyHold::Reply> ReplyHold::offer(Kind kind, Reply reply, std::int64_t bytesInFlight,
                                                 std::int64_t limit) {
    auto& waiting = slot(kind);
    if (bytesInFlight <= limit) {
        waiting.reset();
        return reply;
    }
    // A replacement takes a new number and so loses the old answer's place: peek 0, clipboard 1,
    // then a newer peek 2 come out as clipboard, peek.
    waiting = Waiting{std::move(reply), nextOrder_++};
    return std::nullopt;
}

std::vector<ReplyHold::Released> ReplyHold::release(std::int64_t bytesInFlight, std::int64_t limit) {
    std::vector<Released> released;
    if (bytesInFlight > limit) return released;
    std::vector<std::pair<std::uint64_t, Released>> ordered;
    for (std::size_t index = 0; index < kindCount; ++index) {
        if (auto& waiting = waiting_[index]) {
            ordered.push_back({waiting->order, Released{static_cast<Kind>(index), std::move(waiting->reply)}});
            waiting.reset();
        }
    }
    // The slots were read in Kind order, so sorting restores the waiting order.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, entry] : ordered) released.push_back(std::move(entry));
    return released;
}

void ReplyHold::clear() {
    for (auto& waiting : waiting_) waiting.reset();
}

std::size_t ReplyHold::waitingBytes() const {
    std::size_t total = 0;
    for (const auto& waiting : waiting_)
        if (waiting) total += waiting->reply.size();
    return total;
}

}  // namespace vestrel
