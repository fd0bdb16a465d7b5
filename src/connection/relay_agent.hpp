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
// After a failure it retries after 2, 4, 8, 16, 32, then 60 s, back to 2 s on
// "registered" and on `reconnectNow`. "replaced" and "locked" are final for
// the agent. Call `stop` before dropping it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connection/framed_connection.hpp"
#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "platform/websocket_client.hpp"
#include "wire/relay_address.hpp"

namespace vestrel {

class RelayAgent : public std::enable_shared_from_this<RelayAgent> {
public:
    struct State {
        enum class Kind { failed, refused, connecting, online };
        Kind kind = Kind::connecting;
        std::string message;  // the text to show, for failed and refused

        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static State refused(std::string message) { return {Kind::refused, std::move(message)}; }
        static State connecting() { return {Kind::connecting, {}}; }
        static State online() { return {Kind::online, {}}; }
        bool operator==(const State&) const = default;
    };

    struct Options {
        // Where the retries and pings get their time; real time by default.
        std::shared_ptr<Scheduler> scheduler;
        // Extra certificate authorities to trust for wss:// (a PEM file).
        std::optional<std::string> extraTrustedAuthorities;
    };

    static std::shared_ptr<RelayAgent> create(RelayAddress address, std::string token, Options options = {});

    void start();
    void stop();
    void reconnectNow(std::string reason);

    std::function<void(State)> onState;
    std::function<void(std::shared_ptr<FramedConnection>)> onViewer;

    static constexpr const char* lockedText = "This relay is locked. Paste its whole link, with the key after #.";

private:
    RelayAgent(RelayAddress address, std::string token, Options options);

    void connect();
    void onControlEvent(const std::shared_ptr<WebSocketClient>& socket, WebSocketEvent event);
    void handleNotice(const std::string& text);
    void openSession(const std::string& session);
    void startPinger();
    void ping();
    void fail(const std::shared_ptr<WebSocketClient>& socket, const std::string& message);
    void dropControl();
    void report(const State& state);

    const RelayAddress address_;
    const std::string token_;
    const Options options_;
    SerialQueue queue_{"app.quintar.relay"};

    std::shared_ptr<WebSocketClient> control_;
    bool controlOpen_ = false;
    ScheduledJob pinger_;
    ScheduledJob retry_;
    bool stopped_ = false;
    bool replaced_ = false;
    bool locked_ = false;
    int retryDelaySeconds_ = 2;
};

}  // namespace vestrel
