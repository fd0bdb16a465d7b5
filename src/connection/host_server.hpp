#pragma once
// HostServer: this computer's entry point for viewers. It listens for direct
// TCP connections (IPv4 and IPv6) on port 51515, or on any free port when that
// one is taken, announces itself by mDNS while it listens, and runs one
// handshake per connection, including relayed connections handed to accept().
//
// Queue: "app.quintar.server" owns the listener, the advertisement and the
// table of running handshakes. onState runs there; onChannel and onPaired run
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
#include "connection/secure_channel.hpp"
#include "connection/server_policy.hpp"
#include "platform/mdns_advertiser.hpp"
#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

struct HostServerOptions {
    std::uint16_t preferredPort = 51515;
    // After a failure on any port, the next try (with the preferred port) waits this long.
    Duration retryDelay = std::chrono::seconds(3);
    // Delayed work and time; real time when left empty.
    std::shared_ptr<Scheduler> scheduler = nullptr;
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
    // whose pairing was answered and that wait for the device to close. Returns
    // once they are closed. Channels already handed out are not touched.
    void stop();

    // Handshakes that have not reported their result yet (waits for the queue).
    std::size_t runningHandshakes() const;

    HostServer(std::shared_ptr<MdnsAdvertiser> advertiser, Options options);

private:
    struct Listener;

    void start(bool preferFixedPort);
    void cancelListener();
    void bindAndListen(const std::shared_ptr<Listener>& listener);
    void listenerFailed(const std::shared_ptr<Listener>& listener, const std::string& description);
    void acceptNext(const std::shared_ptr<Listener>& listener, std::size_t index);
    void beginHandshake(std::shared_ptr<FramedConnection> framed);
    void handshakeFinished(const Uuid& id, HandshakeDriver::Result result);
    void forgetHandshake(const Uuid& id, bool becameChannel);
    void publishAdvertisement();

    SerialQueue queue_;
    const std::shared_ptr<MdnsAdvertiser> advertiser_;
    const Options options_;
    // On queue_:
    std::shared_ptr<Listener> listener_;
    std::map<Uuid, std::pair<std::shared_ptr<HandshakeDriver>, std::shared_ptr<FramedConnection>>> handshakes_;
    // Connections whose handshake finished without a channel; the device closes them.
    std::vector<std::weak_ptr<FramedConnection>> lingering_;
    std::optional<MacAdvertisement> advertisement_;
    ScheduledJob retry_;
    bool stopped_ = false;
};

}  // namespace vestrel
