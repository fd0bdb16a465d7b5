#pragma once
// ViewerSessionPort: what the host model uses of one viewer session, and the
// factory that makes a session for each secure channel the server hands over.
// The adapter over the real ViewerSession lives beside the factory.
//
// Thread-safety: display(), showsTestPicture() and usesAgents() read under the
// session's own lock; the rest is fixed for the session's life or hops to the
// right queue itself. Callbacks come from the session's queues.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/secure_channel.hpp"
#include "mac/host_flags.hpp"
#include "wire/host_payloads.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class ViewerSessionPort {
public:
    struct Callbacks {
        // The stream started or stopped, or the first agent request was handled.
        std::function<void()> onChange;
        // Once, when the channel closed and the session let go of everything.
        std::function<void(Uuid)> onEnd;
        // The viewer offered its relay link.
        std::function<void(RelayOffer, PeerInfo)> onRelayOffer;
    };

    virtual ~ViewerSessionPort() = default;

    virtual Uuid id() const = 0;
    virtual std::chrono::system_clock::time_point startedAt() const = 0;
    // From the channel: the identity the device presented and the key it used.
    virtual const PeerInfo& peer() const = 0;
    virtual const std::string& keyID() const = 0;
    // The viewer came through the relay.
    virtual bool isRelayed() const = 0;
    virtual bool isPeerToPeer() const = 0;

    // The display of the current stream; none while no stream runs.
    virtual std::optional<DisplayInfo> display() const = 0;
    // The stream shows the test picture instead of the screen.
    virtual bool showsTestPicture() const = 0;
    // Set once the session handled an agent request; never cleared.
    virtual bool usesAgents() const = 0;

    // Set before start.
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // Receives from the channel, sends the host information and the displays.
    virtual void start(const HostInfo& hostInfo) = 0;
    // Says goodbye (the default text without a message) and closes.
    virtual void disconnect(std::optional<std::string> message = std::nullopt) = 0;
    // One encoded control message as a sealed control frame; dropped when closed.
    virtual void sendControl(std::vector<std::uint8_t> payload) = 0;
};

class ViewerSessionFactory {
public:
    virtual ~ViewerSessionFactory() = default;
    virtual std::shared_ptr<ViewerSessionPort> make(std::shared_ptr<SecureChannel> channel,
                                                    std::shared_ptr<HostFlags> flags, const std::string& macName) = 0;
};

}  // namespace vestrel
