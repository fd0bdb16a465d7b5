#pragma once
// ComputerFacts: this computer's facts and services as the host model reads
// them, handed to the model by its owner: what is fixed for the process
// (identity) and what is safe and quick from any thread. Everything that
// takes time to read (permissions, login item, console, power, name, status,
// readiness) comes from ComputerStatusPort instead. SystemComputerFacts reads
// the real ones (src/mac); tests use a scripted double.
//
// localPeerInfo and reachableAddresses are called off the main actor (the
// handshake's connection queues, the model's background jobs); the rest on
// the main actor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

    // This computer as a peer, its name read afresh (a file read): any
    // thread but the main actor's.
    virtual PeerInfo localPeerInfo() = 0;
    // The same under a name already read (the status snapshot's): reads nothing.
    virtual PeerInfo namedPeerInfo(std::string name) = 0;
    // Read once, when the facts are made: fixed for the process.
    virtual std::string osVersionString() = 0;
    virtual std::string appVersion() = 0;
    // "address:port" texts a distant viewer can use (at most six); asks the
    // kernel, so never on the main actor.
    virtual std::vector<std::string> reachableAddresses(std::uint16_t port) = 0;

    // The screens changed: the capture's content cache.
    virtual void invalidateShareableContent(bool prefetch) = 0;
};

}  // namespace vestrel
