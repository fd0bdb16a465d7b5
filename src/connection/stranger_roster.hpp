#pragma once
// StrangerRoster: the connections that haven't opened a channel yet, and when
// each must go. A stranger that sends no complete handshake message for 10 s,
// or hasn't finished its handshake within 30 s, is closed; time spent waiting
// for the owner to answer a pairing request counts towards neither.
//
// Places are shared by address (StrangerAddress), so that one device opening
// connections as fast as it can doesn't crowd out everyone else's handshakes:
// one address holds at most 8 strangers, and a newcomer from an address at its
// share takes the place of that address's oldest stranger that hasn't sent a
// complete handshake message (or is turned away when there is none). At most
// 64 strangers are kept in all: past that, the oldest that hasn't sent a
// complete message makes room, one that has only when no other is left, and
// never one waiting for the owner.
//
// No I/O and no clock of its own: the host server tells it what happened and
// when, asks it which connections to close, and schedules a wake-up for
// nextDeadline(). Not thread-safe: the server's queue only.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "base/scheduler.hpp"
#include "connection/stranger_address.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class StrangerRoster {
public:
    struct Limits {
        Duration quiet = std::chrono::seconds(10);      // longest wait for a complete message
        Duration handshake = std::chrono::seconds(30);  // longest handshake, the owner's time aside
        std::size_t most = 64;                          // strangers held at once
        std::size_t perAddress = 8;                     // strangers held at once from one address
    };

    StrangerRoster() = default;
    explicit StrangerRoster(Limits limits) : limits_(limits) {}

    // A new connection from `address`. Returns those to close to make room
    // for it (possibly none); the newcomer itself when no room can be made.
    std::vector<Uuid> admit(const Uuid& id, const StrangerAddress& address, MonotonicTime now);
    // A complete handshake message arrived.
    void heard(const Uuid& id, MonotonicTime now);
    // The handshake now waits for the owner's answer (true) or got it (false).
    void waitingForOwner(const Uuid& id, bool waiting, MonotonicTime now);
    // The handshake is over (a pairing result was sent): only the quiet limit applies from now on.
    void handshakeEnded(const Uuid& id);
    // A channel opened, or the connection closed.
    void remove(const Uuid& id);

    // Strangers past one of their limits at `now`; they stay listed until removed.
    std::vector<Uuid> overdue(MonotonicTime now) const;
    // The earliest time one of the strangers goes past a limit.
    std::optional<MonotonicTime> nextDeadline() const;

    // Where a listed stranger comes from.
    std::optional<StrangerAddress> addressOf(const Uuid& id) const;

    std::size_t size() const { return strangers_.size(); }
    bool contains(const Uuid& id) const { return strangers_.count(id) != 0; }

private:
    struct Stranger {
        StrangerAddress address;
        long order = 0;               // admission order: lower is older
        bool spoke = false;           // a complete handshake message arrived
        MonotonicTime lastHeard{};    // or the end of the owner's wait
        MonotonicTime handshakeDue{}; // moved on by the owner's time
        MonotonicTime waitingSince{};
        bool waiting = false;
        bool handshakeOver = false;
    };
    std::optional<MonotonicTime> deadline(const Stranger& stranger) const;
    // The oldest stranger that may be closed to make room (from `address`
    // only, when given); none when every candidate is spared.
    std::map<Uuid, Stranger>::iterator pickToClose(const std::optional<StrangerAddress>& address);

    Limits limits_;
    long admitted_ = 0;
    std::map<Uuid, Stranger> strangers_;
};

}  // namespace vestrel
