/*
 * Builds a ServerPolicy whose callbacks capture this object and work on its key table, pairing
 * requests and abandoned ids. That state is shared between the callbacks and the test's own calls
 * under one mutex, and a condition variable wakes a waiting test when a request arrives or is
 * abandoned. Keys enter the table from the test or from issueKey, under an id derived from the
 * key, and trustKey looks them up there.
 */
#include "support/test_policy.hpp"

#include <algorithm>

#include "connection/quin_crypto.hpp"

namespace vestrel::test {

TestPolicy::TestPolicy(PeerInfo me) : me(std::move(me)) {}

ServerPolicy TestPolicy::policy() {
    ServerPolicy policy;
    policy.me = [this] { return me; };
    policy.trustKey = [this](const std::string& keyID, const PeerInfo& client) -> std::optional<SymmetricKey> {
        std::lock_guard guard(lock_);
        auto it = keys_.find(keyID);
        if (it == keys_.end()) return std::nullopt;
        // A key issued to one device opens nothing for another.
        if (it->second.deviceID && *it->second.deviceID != client.deviceID) return std::nullopt;
        return it->second.key;
    };
    policy.issueKey = [this](const PeerInfo& device) -> std::optional<IssuedKeyGrant> {
        auto key = SymmetricKey::random();
        // addIssuedKey takes the lock itself, so it must not be held here.
        std::string keyID = addIssuedKey(key, device.deviceID);
        return IssuedKeyGrant{keyID, key};
    };
    policy.approvePairing = [this](const Uuid& requestID, const PeerInfo& device, const std::string& code,
                                   std::function<void(bool)> decide) {
        std::optional<bool> answer;
        {
            std::lock_guard guard(lock_);
            requests_.push_back(Request{requestID, device, code, decide});
            answer = autoApprove_;
            changed_.notify_all();
        }
        // Runs after the lock is released, so a decide that calls back into this object can't
        // deadlock on the mutex.
        if (answer) decide(*answer);
    };
    policy.pairingAbandoned = [this](const Uuid& requestID) {
        std::lock_guard guard(lock_);
        abandoned_.push_back(requestID);
        changed_.notify_all();
    };
    return policy;
}

std::string TestPolicy::addIssuedKey(const SymmetricKey& key, const Uuid& deviceID) {
    std::string keyID = QuinCrypto::keyID(key);
    std::lock_guard guard(lock_);
    keys_.insert_or_assign(keyID, Issued{key, deviceID});
    return keyID;
}

std::string TestPolicy::setAccountKey(const SymmetricKey& key) {
    std::string keyID = QuinCrypto::keyID(key);
    std::lock_guard guard(lock_);
    // Without a device id, trustKey skips its device check and issuedKeyIDs() leaves the key out.
    keys_.insert_or_assign(keyID, Issued{key, std::nullopt});
    return keyID;
}

void TestPolicy::setAutoApprove(std::optional<bool> answer) {
    std::lock_guard guard(lock_);
    autoApprove_ = answer;
}

std::optional<TestPolicy::Request> TestPolicy::waitForRequest(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return requests_.size() > requestsTaken_; })) return std::nullopt;
    // Hands out requests once each, in arrival order; one that came before the wait is returned at
    // once.
    return requests_[requestsTaken_++];
}

bool TestPolicy::waitForAbandoned(const Uuid& requestID, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] {
        return std::find(abandoned_.begin(), abandoned_.end(), requestID) != abandoned_.end();
    });
}

std::vector<std::string> TestPolicy::issuedKeyIDs() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> ids;
    for (const auto& [id, issued] : keys_) {
        if (issued.deviceID) ids.push_back(id);
    }
    return ids;
}

}  // namespace vestrel::test
