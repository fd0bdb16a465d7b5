#pragma once
// The socket options of a direct viewer connection. The host server applies
// them to every socket its listener accepts.

#include <chrono>

#include "base/result.hpp"
#include "connection/tcp_socket_fwd.hpp"

namespace vestrel {

struct TcpParameters {
    bool noDelay = true;
    // Keepalive finds a viewer that vanished without closing (sleep, lost
    // Wi-Fi) after about 10 + 3 × 5 seconds of silence.
    bool keepalive = true;
    std::chrono::seconds keepaliveIdle{10};
    std::chrono::seconds keepaliveInterval{5};
    int keepaliveCount = 3;
    // Only for connections this side opens; accepted sockets are already connected.
    std::chrono::seconds connectionTimeout{8};
    // Traffic class for interactive video (DSCP AF41), best effort: networks
    // that ignore it lose nothing.
    int dscp = 34;

    // Sets the options on a connected or accepted socket.
    Result<void> applyTo(TcpSocket& socket) const;
};

}  // namespace vestrel
