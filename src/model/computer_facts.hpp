#pragma once
// ComputerFacts: this computer's facts and services as the host model reads
// them, handed to the model by its owner. SystemComputerFacts reads the real
// ones (src/mac); tests use a scripted double.
//
// localPeerInfo is called on connection queues by the handshake, so it must
// be safe from any thread; probeReadiness blocks and runs off the main actor;
// everything else is called on the main actor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mac/readiness.hpp"
#include "platform/login_items.hpp"
#include "wire/host_payloads.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class ComputerFacts {
public:
    virtual ~ComputerFacts() = default;

    // Identity, fixed for the process.
    virtual MacKind kind() = 0;
    // "macbook", "desktopcomputer", "macmini", "macstudio" or "macpro.gen3".
    virtual std::string kindSymbol() = 0;
    // The marketing name when the system reports one.
    virtual std::optional<std::string> productName() = 0;
    // This computer's stable device identifier (the trust store's).
    virtual Uuid deviceID() = 0;

    // Read afresh on each call.
    virtual std::optional<std::string> computerName() = 0;  // none when the system gives no name
    virtual PeerInfo localPeerInfo() = 0;                    // any thread
    virtual std::string osVersionString() = 0;
    virtual std::string appVersion() = 0;
    // "address:port" texts a distant viewer can use (at most six).
    virtual std::vector<std::string> reachableAddresses(std::uint16_t port) = 0;

    // Permissions (never prompting) and the login item.
    virtual bool canRecordScreen() = 0;
    virtual bool canControl() = 0;
    virtual LoginItemStatus loginItemStatus() = 0;
    // Failures are logged, not returned: read loginItemStatus afterwards.
    virtual void setOpenAtLogin(bool on) = 0;

    // Session, power and status.
    virtual bool isOnConsole() = 0;
    virtual bool isOnACPower() = 0;
    virtual MacStatus currentStatus() = 0;

    // Readiness facts; blocks, so never on the main actor.
    virtual Readiness probeReadiness() = 0;
    // The screens changed: display names and the capture's content cache.
    virtual void refreshDisplayNames() = 0;
    virtual void invalidateShareableContent(bool prefetch) = 0;
};

}  // namespace vestrel
