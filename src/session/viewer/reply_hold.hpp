#pragma once
// ReplyHold: when the answers to a viewer's own requests (a peek, a clipboard
// read) may go. While the viewer's bytes in flight are above the video limit
// an answer waits instead of joining the queue, at most one of each kind: a
// newer answer replaces the one that waits. Waiting answers go once the bytes
// in flight are at or below the limit again. So a viewer that stops reading
// holds at most one answer of each kind on this host, however often it asks.
//
// A plain object without I/O: the owner passes the bytes in flight and the
// limit, and sends what it is handed. Owned by a viewer session and used on
// its pipeline queue only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vestrel {

class ReplyHold {
public:
    enum class Kind { peek, clipboard };
    // An answer, encoded and ready to send.
    using Reply = std::vector<std::uint8_t>;
    struct Released {
        Kind kind;
        Reply reply;
    };

    // The reply back when it may go now (a waiting reply of its kind is then
    // dropped: this one is newer); none when it waits, in place of any
    // waiting reply of its kind.
    std::optional<Reply> offer(Kind kind, Reply reply, std::int64_t bytesInFlight, std::int64_t limit);
    // The waiting replies, in the order they began to wait, once the bytes in
    // flight are at or below the limit; none before.
    std::vector<Released> release(std::int64_t bytesInFlight, std::int64_t limit);
    // Drops every waiting reply (the session ended).
    void clear();

    bool isWaiting(Kind kind) const { return slot(kind).has_value(); }
    // Bytes of the replies that wait.
    std::size_t waitingBytes() const;

private:
    struct Waiting {
        Reply reply;
        std::uint64_t order = 0;
    };
    static constexpr std::size_t kindCount = 2;
    std::optional<Waiting>& slot(Kind kind) { return waiting_[static_cast<std::size_t>(kind)]; }
    const std::optional<Waiting>& slot(Kind kind) const { return waiting_[static_cast<std::size_t>(kind)]; }

    std::array<std::optional<Waiting>, kindCount> waiting_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace vestrel
