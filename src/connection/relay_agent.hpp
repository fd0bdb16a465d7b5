#pragma once
// RelayAgent keeps this computer registered with a relay server: one
// WebSocket in the "host" role in its room (the control socket), and for
// every viewer the relay announces, a second WebSocket in the "session" role,
// wrapped in a relay-mode FramedConnection and handed to `onViewer`.
//
// Queue: everything lives on "app.quintar.relay"; `start`, `stop` and
// `reconnectNow` may be called from any thread, and `onState` and `onViewer`
// are called on the queue. Set both callbacks before `start`.
//
// What it does when is RelayAgentMachine's (back-off, pings, notices,
// failures); this class only owns the sockets and timers. After a failure it
// retries after 2, 4, 8, 16, 32, then 60 s, back to 2 s on "registered" and
// on `reconnectNow`. "replaced" and "locked" are final for the agent. Every
// relay socket pings while it waits and is lost when nothing arrived for
// `Options::idleTimeout`: the room then retries as after any failure, and a
// relayed viewer's connection closes as when its viewer leaves. Call `stop`
// before dropping it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/framed_connection.hpp"
#include "connection/relay_agent_machine.hpp"
#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "platform/websocket_client.hpp"
#include "wire/relay_address.hpp"

namespace vestrel {

struct RelayAgentOptions {
    // Where the retries and pings get their time; required.
    std::shared_ptr<Scheduler> scheduler;
    // Extra certificate authorities to trust for wss:// (a PEM file).
    std::optional<std::string> extraTrustedAuthorities;
    // How long a relay socket (the room's, or a relayed viewer's) may stay
    // silent before it counts as lost; see WebSocketOptions::idleTimeout.
    std::chrono::milliseconds idleTimeout = WebSocketOptions::defaultIdleTimeout;
};

class RelayAgent : public std::enable_shared_from_this<RelayAgent> {
public:
    using State = RelayAgentMachine::State;
    using Options = RelayAgentOptions;

    static std::shared_ptr<RelayAgent> create(RelayAddress address, std::string token, Options options = {});

    void start();
    void stop();
    void reconnectNow(std::string reason);

    std::function<void(State)> onState;
    std::function<void(std::shared_ptr<FramedConnection>)> onViewer;

    static constexpr const char* lockedText = RelayAgentMachine::lockedText;
    static constexpr const char* silentText = RelayAgentMachine::silentText;

    const SerialQueue& queue() const { return queue_; }

private:
    RelayAgent(RelayAddress address, std::string token, Options options);

    // Carries out what the machine decided.
    void apply(RelayAgentMachine::Step step);
    void openControl();
    void onControlEvent(const std::shared_ptr<WebSocketClient>& socket, WebSocketEvent event);
    void openSession(const std::string& session);
    void sendPing();
    WebSocketOptions socketOptions() const;

    const RelayAddress address_;
    const std::string token_;
    const Options options_;
    SerialQueue queue_{"app.quintar.relay"};

    // On queue_:
    RelayAgentMachine machine_;
    std::shared_ptr<WebSocketClient> control_;
    ScheduledJob pinger_;
    ScheduledJob retry_;
};

}  // namespace vestrel
