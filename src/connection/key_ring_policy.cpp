/*
 * Forwards two policy callbacks to one key ring; each lambda captures its own shared_ptr copy, so
 * the ring outlives the caller's pointer.
 */
#include "connection/key_ring_policy.hpp"

namespace vestrel {

void answerKeysWith(ServerPolicy& policy, std::shared_ptr<KeyRing> keyRing) {
    policy.trustKey = [keyRing](const std::string& keyID, const PeerInfo& client) { return keyRing->key(keyID, client); };
    policy.issueKey = [keyRing](const PeerInfo& device) -> std::optional<IssuedKeyGrant> {
        auto issued = keyRing->issueKey(device);
        return IssuedKeyGrant{std::move(issued.keyID), std::move(issued.key)};
    };
}

}  // namespace vestrel
