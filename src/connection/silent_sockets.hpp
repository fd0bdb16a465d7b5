#pragma once
// SilentSockets: accepted sockets that haven't sent a byte yet, held as bare
// descriptors and watched together (one epoll instance of their own) for
// their first bytes. Most connections a flooding device opens never speak
// and are soon pushed out by its newer ones: held this way, such a
// connection costs its accept, one registration and its close, and no
// connection object, queue, socket options or handshake until it speaks.
//
// Queue: the owner's (the host server's). Every call is made there, and
// `onWoken` runs there. Not thread-safe otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/serial_queue.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class SilentSockets {
public:
    struct Woken {
        // Sockets with bytes waiting (or whose peer ended its side after
        // sending): handed back, no longer held.
        std::vector<std::pair<Uuid, int>> speaking;
        // Sockets the peer reset or fully closed: closed here, no longer held.
        std::vector<Uuid> gone;
    };

    // `onWoken` runs on `queue` when some of the held sockets may have
    // woken; the owner then calls takeWoken().
    SilentSockets(const SerialQueue& queue, std::function<void()> onWoken);
    // Closes every socket still held.
    ~SilentSockets();

    SilentSockets(const SilentSockets&) = delete;
    SilentSockets& operator=(const SilentSockets&) = delete;

    // Holds the connected, non-blocking socket `fd` under `id` from now on.
    // False when it can't be watched: the socket is closed then.
    bool add(const Uuid& id, int fd);
    // Closes the socket held under `id`; false when none is held.
    bool close(const Uuid& id);
    // Copies up to `into.size()` of the bytes waiting in the socket held
    // under `id` into `into`, leaving them unread; how many (0 when none wait,
    // none is held, or the peer has ended).
    std::size_t peek(const Uuid& id, std::span<std::uint8_t> into) const;
    // Hands the socket held under `id` back, no longer held; none when none is held.
    std::optional<int> take(const Uuid& id);
    void closeAll();
    // The sockets that have spoken or gone since they were added.
    Woken takeWoken();

    std::size_t size() const { return byID_.size(); }
    bool holds(const Uuid& id) const { return byID_.count(id) != 0; }

private:
    struct Watch;  // the epoll instance and its wait on the queue
    struct Held {
        Uuid id;
        int fd = -1;
    };

    void arm();

    std::shared_ptr<Watch> watch_;
    // By the key each socket is registered under: a descriptor number comes
    // back for a new socket once closed, a key never does, so a report can't
    // be taken for another socket's.
    std::unordered_map<std::uint64_t, Held> held_;
    std::unordered_map<Uuid, std::uint64_t> byID_;
    std::uint64_t nextKey_ = 1;
};

}  // namespace vestrel
