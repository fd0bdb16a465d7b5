#pragma once
// HostServer: this computer's entry point for viewers. It listens for direct
// TCP connections (IPv4 and IPv6) on port 51515, or on any free port when that
// one is taken, announces itself by mDNS while it listens, and runs one
// handshake per connection, including relayed connections handed to accept().
//
// A connection without a channel is a stranger, and strangers are bounded
// (StrangerRoster): closed after 10 s without a complete handshake message or
// 30 s without finishing the handshake (the owner's time aside), at most 8 at
// once from one address and 64 in all. A newcomer closes the lowest-ranked
// stranger it could replace (nothing or a pairing commitment below a hello
// answered, and one waiting for the owner never), the oldest within a rank;
// what has already arrived for a stranger is read before it is chosen, so a
// hello waiting unread counts. One address may put a pairing request to the owner at most once
// per 10 s (PairingRequestLimit); one that asks sooner is refused before it
// reaches approvePairing.
//
// A connection that hasn't sent a byte yet is held as a bare socket
// (SilentSockets); its connection object, socket options and handshake come
// with its first bytes.
//
// Queue: "app.quintar.server" owns the listener, the advertisement and the
// tables of running handshakes and strangers. onState runs there; onChannel and onPaired run
// on the connection's own queue. policy and the callbacks are set once,
// before setAdvertisement, and only read afterwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connection/framed_connection.hpp"
#include "connection/handshake_driver.hpp"
#include "connection/mac_advertisement.hpp"
#include "connection/pairing_request_limit.hpp"
#include "connection/secure_channel.hpp"
#include "connection/server_policy.hpp"
#include "connection/stranger_address.hpp"
#include "connection/stranger_roster.hpp"
#include "base/scheduler.hpp"
#include "platform/mdns_advertiser.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

class SilentSockets;

struct HostServerOptions {
    // Port 0 prefers no port at all: the system picks a free one (tests).
    HostServerOptions(std::uint16_t port = 51515) : preferredPort(port) {}  // NOLINT: {port} reads naturally

    std::uint16_t preferredPort;
    // After a failure on any port, the next try (with the preferred port) waits this long.
    Duration retryDelay = std::chrono::seconds(3);
    // How long and how many connections may stay without a channel.
    StrangerRoster::Limits strangerLimits;
    // Where the retries and the strangers' time limits get their time; required.
    std::shared_ptr<Scheduler> scheduler;
};

class HostServer : public std::enable_shared_from_this<HostServer> {
public:
    static constexpr std::uint16_t fixedPort = 51515;  // preferred unless the options say otherwise

    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Ready {
        std::uint16_t port = 0;
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string message;  // shown to the owner
        bool operator==(const Failed&) const = default;
    };
    using State = std::variant<Starting, Ready, Failed>;

    using Options = HostServerOptions;

    static std::shared_ptr<HostServer> make(std::shared_ptr<MdnsAdvertiser> advertiser = makeMdnsAdvertiser(),
                                            Options options = {});
    ~HostServer();

    std::optional<ServerPolicy> policy;  // without one, connections are closed at once
    std::function<void(const State&)> onState;
    std::function<void(std::shared_ptr<SecureChannel>)> onChannel;
    std::function<void(const PeerInfo&)> onPaired;

    // Stores the advertisement and starts listening, preferring the fixed port.
    void setAdvertisement(MacAdvertisement advertisement);
    // Stores the advertisement and announces it again; the listener stays.
    void updateAdvertisement(MacAdvertisement advertisement);
    // Runs the handshake on a connection that arrived another way (the relay).
    void accept(std::shared_ptr<FramedConnection> framed);
    // Stops listening, withdraws the announcement and closes every connection
    // that has not become a channel: those still in their handshake and those
    // whose pairing was answered and that wait for the device to close.
    // Channels already handed out are not touched. `done` runs once they are
    // closed, on the queue of the last one to close (or the server's).
    void stop(std::function<void()> done = nullptr);
    // The same, returning once they are closed. Call it off the server's queue.
    void stopAndWait();

    // Handshakes that have not reported their result yet (waits for the queue).
    std::size_t runningHandshakes() const;
    // Connections open without a channel (waits for the queue).
    std::size_t strangers() const;

    HostServer(std::shared_ptr<MdnsAdvertiser> advertiser, Options options);

private:
    struct Listener;

    void start(bool preferFixedPort);
    void cancelListener();
    void bindAndListen(const std::shared_ptr<Listener>& listener);
    void listenerFailed(const std::shared_ptr<Listener>& listener, const std::string& description);
    void acceptNext(const std::shared_ptr<Listener>& listener, std::size_t index);
    // Accepts every connection waiting on the listener's socket (up to a
    // batch) and holds them as silent strangers; the error that stopped it, if any.
    boost::system::error_code takeWaitingConnections(Listener& listener, std::size_t index);
    // Lists a newcomer as a stranger, closing those it pushes out; false when no room can be made.
    bool admit(const Uuid& id, const StrangerAddress& address);
    // Begins the handshakes of silent strangers whose first bytes arrived, and forgets those that went.
    void wakeSilentStrangers();
    // Gives a silent stranger whose first bytes arrived its connection and handshake.
    void beginSpeaking(const Uuid& id, int fd);
    // Reads what has already arrived for a stranger about to be chosen to
    // make room, and tells the roster what came of it.
    void readArrived(const Uuid& id);
    // Whether the bytes waiting unread in the socket begin with a complete hello.
    bool helloWaitsIn(int fd);
    SilentSockets& silentSockets();
    Uuid nextStrangerID();
    void beginHandshake(const Uuid& id, std::shared_ptr<FramedConnection> framed, const StrangerAddress& address);
    bool mayAskOwner(const StrangerAddress& address);
    void handshakeFinished(const Uuid& id, HandshakeDriver::Result result);
    void forgetHandshake(const Uuid& id, bool becameChannel);
    void publishAdvertisement();
    void strangerProgress(const Uuid& id, HandshakeDriver::Progress progress);
    void closeStranger(const Uuid& id);
    void closeOverdueStrangers();
    void armStrangerTimer();
    // Marks the server stopped and hands back the connections to close.
    std::vector<std::shared_ptr<FramedConnection>> stopOnQueue();

    SerialQueue queue_;
    const std::shared_ptr<MdnsAdvertiser> advertiser_;
    const Options options_;
    // On queue_:
    std::shared_ptr<Listener> listener_;
    std::map<Uuid, std::pair<std::shared_ptr<HandshakeDriver>, std::shared_ptr<FramedConnection>>> handshakes_;
    // Every connection without a channel that has its connection object: in
    // its handshake, or finished without a channel and waiting for the device
    // to close it.
    std::map<Uuid, std::weak_ptr<FramedConnection>> strangers_;
    // Those that haven't sent a byte yet: bare sockets, made on first use.
    std::unique_ptr<SilentSockets> silent_;
    std::vector<std::uint8_t> peeked_;  // bytes looked at without reading them
    std::uint64_t strangersCounted_ = 0;
    StrangerRoster roster_;
    PairingRequestLimit pairingRequests_;
    ScheduledJob strangerTimer_;
    std::optional<MonotonicTime> strangerTimerDue_;
    std::optional<MacAdvertisement> advertisement_;
    ScheduledJob retry_;
    bool stopped_ = false;
    // The port the log last named: a listener restarted on the same port isn't news.
    std::optional<std::uint16_t> loggedPort_;
};

}  // namespace vestrel
