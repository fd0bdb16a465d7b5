#pragma once
// StrangerRoster: the connections that haven't opened a channel yet, and when
// each must go. A stranger that sends no complete handshake message for 10 s,
// or hasn't finished its handshake within 30 s, is closed; time spent waiting
// for the owner to answer a pairing request counts towards neither.
//
// Places are shared by address (StrangerAddress), so that one device opening
// connections as fast as it can doesn't crowd out everyone else's handshakes:
// one address holds at most 8 strangers, and 64 are kept in all. Strangers
// rank, lowest first: (1) one that has sent nothing, bytes that aren't yet a
// complete handshake message, or only a pairing commitment; (2) one the host
// has answered with its hello and that hasn't finished; (3) one waiting for
// the owner. A newcomer from an address at its share, or one that finds all
// places taken, makes room by closing the lowest-ranked stranger it could
// replace (that address's, or anyone's), the oldest within a rank; one
// waiting for the owner never goes, and the newcomer is turned away only when
// every one it could replace waits for the owner. Before a stranger is chosen,
// the owner is asked to read what has already arrived for it (readArrived),
// so a hello that waits unread counts as a hello.
//
// No I/O and no clock of its own: the host server tells it what happened and
// when, asks it which connections to close, and schedules a wake-up for
// nextDeadline(). Not thread-safe: the server's queue only.

#include <chrono>
#include <cstddef>
#include <functional>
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

    // Reads and handles what has already arrived for a listed stranger, and
    // tells the roster what came of it (answered, waitingForOwner, remove)
    // before returning. Called at most once per stranger and admission.
    using ReadArrived = std::function<void(const Uuid& id)>;

    // A new connection from `address`. Returns those to close to make room
    // for it (possibly none); the newcomer itself, last, when no room can be
    // made. `readArrived` runs for each stranger before it is chosen.
    std::vector<Uuid> admit(const Uuid& id, const StrangerAddress& address, MonotonicTime now,
                            const ReadArrived& readArrived = nullptr);
    // A complete handshake message arrived.
    void heard(const Uuid& id, MonotonicTime now);
    // The host answered the stranger's hello: it ranks above those that haven't got this far.
    void answered(const Uuid& id);
    // The handshake now waits for the owner's answer (true) or got it (false).
    void waitingForOwner(const Uuid& id, bool waiting, MonotonicTime now);
    // The handshake is over (a pairing result was sent): only the quiet limit
    // applies from now on, and it ranks lowest.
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
        bool answered = false;        // the host answered its hello
        MonotonicTime lastHeard{};    // or the end of the owner's wait
        MonotonicTime handshakeDue{}; // moved on by the owner's time
        MonotonicTime waitingSince{};
        bool waiting = false;
        bool handshakeOver = false;
    };
    std::optional<MonotonicTime> deadline(const Stranger& stranger) const;
    // The lowest-ranked, then oldest, stranger that may be closed to make
    // room (from `address` only, when given); none when every candidate waits
    // for the owner.
    std::map<Uuid, Stranger>::iterator pickToClose(const std::optional<StrangerAddress>& address);
    std::size_t countFrom(const StrangerAddress& address) const;

    Limits limits_;
    long admitted_ = 0;
    std::map<Uuid, Stranger> strangers_;
};

}  // namespace vestrel
