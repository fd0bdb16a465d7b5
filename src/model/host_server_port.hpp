#pragma once
// HostServerPort: what the host model asks of the local server. The adapter
// over the real HostServer is makeHostServerPort; tests use a recording double.
// The callbacks are set on the main actor before setAdvertisement starts the
// listener, and are called on the server's and the connections' queues. The
// listener's state arrives as the model's own ServerState.

#include <functional>
#include <memory>

#include "connection/host_server.hpp"
#include "model/model_states.hpp"

namespace vestrel {

class HostServerPort {
public:
    virtual ~HostServerPort() = default;

    virtual void setPolicy(ServerPolicy policy) = 0;
    virtual void setOnState(std::function<void(const ServerState&)> onState) = 0;
    virtual void setOnChannel(std::function<void(std::shared_ptr<SecureChannel>)> onChannel) = 0;
    virtual void setOnPaired(std::function<void(const PeerInfo&)> onPaired) = 0;

    // Stores the advertisement and (re)starts the listener, preferring the fixed port.
    virtual void setAdvertisement(MacAdvertisement advertisement) = 0;
    // Stores the advertisement and announces it again; the listener stays.
    virtual void updateAdvertisement(MacAdvertisement advertisement) = 0;
    // A viewer that arrived another way (the relay) enters the handshake.
    virtual void accept(std::shared_ptr<FramedConnection> framed) = 0;
};

std::shared_ptr<HostServerPort> makeHostServerPort(std::shared_ptr<HostServer> server);

}  // namespace vestrel
