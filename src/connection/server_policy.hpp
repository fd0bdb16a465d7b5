#pragma once
// ServerPolicy: what the handshake asks of its owner. The host model fills it
// (this computer's identity, the key ring's lookup and issuing, the pairing
// panel); tests fill it with a policy of their own.
//
// The handshake calls every callback but issueKey on its connection's queue
// and expects each to return at once: approvePairing shows the request and later calls the
// decision callback, from any thread; only the first answer counts.

#include <functional>
#include <optional>
#include <string>

#include "connection/symmetric_key.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

struct IssuedKeyGrant {
    std::string keyID;
    SymmetricKey key;
};

struct ServerPolicy {
    // This computer's identity; its deviceID enters every transcript.
    std::function<PeerInfo()> me;
    // The key with this identifier if this computer accepts it from that device,
    // else none. A key issued to one device must not open a channel for another:
    // compare the device identifier stored with an issued key to client.deviceID.
    std::function<std::optional<SymmetricKey>(const std::string& keyID, const PeerInfo& client)> trustKey;
    // A new key recorded as issued to the device; none when it can't be recorded
    // (the pairing then fails). It stores the key, so it may wait for the
    // disk: the driver calls it off the connection's queue, from any thread.
    std::function<std::optional<IssuedKeyGrant>(const PeerInfo& device)> issueKey;
    // Shows a pairing request and its six-digit code to the owner.
    std::function<void(const Uuid& requestID, const PeerInfo& device, const std::string& code,
                       std::function<void(bool approved)> decide)>
        approvePairing;
    // The device went away before the owner answered: withdraw the request.
    std::function<void(const Uuid& requestID)> pairingAbandoned;
};

}  // namespace vestrel
