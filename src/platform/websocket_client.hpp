#pragma once
// WebSocketClient: one outgoing WebSocket (ws:// or wss://) whose every
// callback runs on the owner's SerialQueue. The relay client's control socket
// and each relayed viewer's session socket are one of these.
//
// wss:// verifies the server's certificate chain against the system's trust
// store (plus, when given, extra authorities the owner configured), sends SNI
// and checks the host name. Nothing here ever turns verification off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/serial_queue.hpp"

namespace vestrel {

struct WebSocketEndpoint {
    bool tls = false;
    std::string host;    // name or address, without brackets
    std::string port;    // "443", "80", ...
    std::string target;  // path of the upgrade request, starting with "/"
};

struct WebSocketOptions {
    // Sent as the "Authorization" header of the upgrade request when present.
    std::optional<std::string> authorization;
    // Largest incoming message; a bigger one fails the connection. The receive
    // buffer grows with the messages that arrive, up to this.
    std::size_t maxMessageSize = 33'554'496;
    // PEM file of extra certificate authorities to trust besides the system's.
    std::optional<std::string> extraTrustedAuthorities;
    // How long an open socket may stay silent. Once nothing has arrived for
    // half of this, a WebSocket ping goes out; when nothing at all (no
    // message, no answer to the ping) arrives in the half after it, the peer
    // counts as gone and the socket fails as silent. A peer that stops
    // answering is given up at most this long after its last byte.
    static constexpr std::chrono::seconds defaultIdleTimeout{60};
    std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
};

// What the socket reports, in order: at most one `Open`, any number of
// messages, then exactly one `Ended` or `Failed`.
struct WebSocketEvent {
    struct Open {};
    struct Text { std::string text; };
    // The client's own receive buffer, lent for the handler's call only: a
    // handler copies what it keeps, so large messages reach their reader
    // without a copy on the way.
    struct Binary { std::span<const std::uint8_t> bytes; };
    // The peer ended the connection in order: with a WebSocket close message,
    // or by ending the TCP stream without one.
    struct Ended { bool closeMessage; };
    // Connecting, the TLS or upgrade handshake, or reading failed; a reset
    // connection and a TLS stream cut short without its close are failures too.
    // `silent`: nothing arrived for the idle time, not even an answer to a ping.
    struct Failed {
        std::string description;
        bool silent = false;
    };
    std::variant<Open, Text, Binary, Ended, Failed> value;
};

class WebSocketClient {
public:
    using Handler = std::function<void(WebSocketEvent)>;
    // Called with none once the message was written, else with why it wasn't.
    using Completion = std::function<void(const std::optional<std::string>& failure)>;

    virtual ~WebSocketClient() = default;

    // Connects and reports events to the handler on the queue. Called once.
    virtual void start(Handler handler) = 0;
    // Queue a message; messages leave one at a time, in call order. The
    // completion (if any) runs on the queue. Must be called on the queue.
    virtual void sendText(std::string text, Completion completion) = 0;
    virtual void sendBinary(std::vector<std::uint8_t> bytes, Completion completion) = 0;
    // Closes the socket; no further event is reported. Safe from any thread.
    virtual void cancel() = 0;
    // Stops reading after the message in hand, and reads again; on the queue.
    // While it doesn't read, the socket is still watched: an error or a
    // hang-up fails it at once.
    virtual void pauseReading() {}
    virtual void resumeReading() {}
    // Bytes the kernel still holds unsent on the underlying TCP socket (0
    // before it connects and after it closes). Safe from any thread.
    virtual std::int64_t unsentBytes() const { return 0; }

    static std::shared_ptr<WebSocketClient> create(const SerialQueue& queue, WebSocketEndpoint endpoint,
                                                   WebSocketOptions options);
};

}  // namespace vestrel
