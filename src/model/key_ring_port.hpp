#pragma once
// KeyRingPort: the host model's view of the key ring (issued device keys and
// the account key). Every operation is safe from any thread: the handshake's
// key lookup and issuing run on connection queues without a hop. The adapter
// over the real KeyRing is makeKeyRingPort.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/key_ring.hpp"
#include "connection/server_policy.hpp"
#include "connection/trust_store.hpp"
#include "model/model_states.hpp"

namespace vestrel {

class KeyRingPort {
public:
    virtual ~KeyRingPort() = default;

    // The handshake's two questions (ServerPolicy::trustKey and issueKey);
    // a key that can't be stored answers why (KeyRing::issueKey).
    virtual std::optional<SymmetricKey> key(const std::string& keyID, const PeerInfo& device) = 0;
    virtual Result<IssuedKeyGrant> issueKey(const PeerInfo& device) = 0;

    // A channel opened with this key now; nothing for an account key.
    virtual void markUsed(const std::string& keyID) = 0;
    // Drops the issued key and stores the list.
    virtual void remove(const std::string& keyID) = 0;
    // The issued keys' records, without the keys.
    virtual std::vector<PairedDevice> issued() const = 0;
    // Empty while no account key could be loaded.
    virtual std::string currentAccountKeyID() const = 0;
    virtual void setTrustsAccount(bool trusts) = 0;
    // Reads the account key again; blocks on the keychain, so never on the main actor.
    virtual void reloadAccountKey() = 0;
    // Called on the reloading thread when the account key's identifier changed.
    virtual void setOnAccountKeyChange(std::function<void()> onChange) = 0;
};

std::shared_ptr<KeyRingPort> makeKeyRingPort(std::shared_ptr<KeyRing> keyRing);

// The record of an issued key as the model lists it: everything but the key.
PairedDevice pairedDeviceOf(const TrustStore::IssuedKey& key);

}  // namespace vestrel
