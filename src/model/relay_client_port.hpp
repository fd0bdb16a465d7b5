#pragma once
// RelayClient: the host model's view of one relay client (RelayAgent), and
// the factory that makes one per usable relay link. Callbacks are set before
// start and called on the client's own queue; its state arrives as the
// model's own RelayState.

#include <functional>
#include <memory>
#include <string>

#include "connection/relay_agent.hpp"
#include "model/model_states.hpp"

namespace vestrel {

class RelayClient {
public:
    virtual ~RelayClient() = default;
    virtual void setOnState(std::function<void(RelayState)> onState) = 0;
    virtual void setOnViewer(std::function<void(std::shared_ptr<FramedConnection>)> onViewer) = 0;
    virtual void start() = 0;
    // For good: later reconnect requests are ignored.
    virtual void stop() = 0;
    virtual void reconnectNow(std::string reason) = 0;
};

class RelayClientFactory {
public:
    virtual ~RelayClientFactory() = default;
    // A client for the address and the room's token; it does not connect yet.
    virtual std::shared_ptr<RelayClient> make(const RelayAddress& address, const std::string& token) = 0;
};

// Real RelayAgents with these options: the application's scheduler (required)
// and any extra trusted authorities.
std::shared_ptr<RelayClientFactory> makeRelayClientFactory(RelayAgent::Options options);

}  // namespace vestrel
