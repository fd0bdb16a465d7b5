#include "connection/key_ring.hpp"

#include <algorithm>

#include "connection/quin_crypto.hpp"
#include "base/log.hpp"

namespace vestrel {

KeyRing::KeyRing(TrustStore& store, bool trustsAccount, Clock clock, std::shared_ptr<Scheduler> scheduler)
    : store_(store),
      clock_(std::move(clock)),
      issued_(store.loadIssuedKeys()),
      trustsAccount_(trustsAccount),
      saves_("app.quintar.keyring-save", "the paired devices' keys", [this] { return writeIssued(); },
             std::move(scheduler)) {
    reloadAccountKey();
}

Result<void> KeyRing::writeIssued() {
    std::lock_guard writing(writing_);
    if (closed_) return makeError("the host is quitting and its trust store is gone");
    std::vector<TrustStore::IssuedKey> issued;
    {
        std::lock_guard lock(lock_);
        issued = issued_;
    }
    return store_.saveIssuedKeys(issued);
}

Result<void> KeyRing::flush() { return saves_.flush(); }

void KeyRing::close() {
    (void)saves_.flush();  // a failure was logged by the save queue
    closed_ = true;
    // A write or reload already past its check ends before this returns.
    { std::lock_guard writing(writing_); }
    { std::lock_guard reloading(reloading_); }
}

void KeyRing::reloadAccountKey() {
    bool changed = false;
    bool replaced = false;  // an earlier key was advertised
    {
        std::lock_guard reloading(reloading_);
        if (closed_) return;
        store_.resetAccountKeyCache();
        auto key = store_.accountKey();
        if (!key) return;
        const std::string id = QuinCrypto::keyID(*key);
        std::lock_guard lock(lock_);
        accountKeys_.insert_or_assign(id, *key);
        if (id != currentAccountKeyID_) {
            replaced = !currentAccountKeyID_.empty();
            currentAccountKeyID_ = id;
            changed = true;
        }
    }
    if (changed) {
        // The first key found is no change: only a replaced one is news.
        if (replaced) wireLog().info("The account key changed; advertising the new one");
        if (onAccountKeyChange) onAccountKeyChange();
    }
}

std::optional<SymmetricKey> KeyRing::lookup(const std::string& keyID, const PeerInfo& device) const {
    if (auto it = accountKeys_.find(keyID); it != accountKeys_.end()) {
        if (trustsAccount_) return it->second;
        return std::nullopt;
    }
    auto issued = std::find_if(issued_.begin(), issued_.end(), [&](const auto& k) { return k.keyID == keyID; });
    if (issued == issued_.end()) return std::nullopt;
    // Only the device the key was issued to may use it.
    if (issued->deviceID != device.deviceID) return std::nullopt;
    return SymmetricKey::fromBytes(issued->key);  // a stored key of the wrong size is never used
}

std::optional<SymmetricKey> KeyRing::key(const std::string& keyID, const PeerInfo& device) {
    {
        std::lock_guard lock(lock_);
        if (auto found = lookup(keyID, device)) return found;
        const Date now = clock_();
        if (lastReload_ && now - *lastReload_ <= std::chrono::seconds(5)) return std::nullopt;
        lastReload_ = now;
    }
    reloadAccountKey();
    std::lock_guard lock(lock_);
    return lookup(keyID, device);
}

Result<KeyRing::Issued> KeyRing::issueKey(const PeerInfo& device) {
    const auto key = SymmetricKey::random();
    const std::string id = QuinCrypto::keyID(key);
    const auto sameDevice = [&](const TrustStore::IssuedKey& k) { return k.deviceID == device.deviceID; };
    TrustStore::IssuedKey record{id, key.copyBytes(), device.name, device.deviceID, device.platform, clock_(),
                                 std::nullopt};
    // The new list replaces the old one only once it is stored: a key handed
    // out but never stored would be unknown after a restart, and the
    // device's earlier key would be gone with it. No queued write runs in
    // between: it would store the list without the new key.
    std::lock_guard writing(writing_);
    if (closed_) {
        wireLog().error("Pairing {} failed: the host is quitting", escapedForLog(device.name));
        return makeError("the host is quitting");
    }
    std::vector<TrustStore::IssuedKey> updated;
    {
        std::lock_guard lock(lock_);
        updated = issued_;
    }
    std::erase_if(updated, sameDevice);
    updated.push_back(record);
    if (auto saved = store_.saveIssuedKeys(updated); !saved) {
        wireLog().error("Pairing {} failed: its key couldn't be stored. {}", escapedForLog(device.name),
                        saved.error().message);
        return saved.error();
    }
    // Changes made meanwhile (a device used or forgotten) stay: their own
    // write, queued behind this one, stores them.
    std::lock_guard lock(lock_);
    std::erase_if(issued_, sameDevice);
    issued_.push_back(std::move(record));
    return Issued{id, key};
}

void KeyRing::markUsed(const std::string& keyID) {
    {
        std::lock_guard lock(lock_);
        auto issued = std::find_if(issued_.begin(), issued_.end(), [&](const auto& k) { return k.keyID == keyID; });
        if (issued == issued_.end()) return;
        issued->lastUsed = clock_();
    }
    saves_.request();
}

void KeyRing::remove(const std::string& keyID) {
    {
        std::lock_guard lock(lock_);
        std::erase_if(issued_, [&](const auto& k) { return k.keyID == keyID; });
    }
    saves_.request();
}

std::vector<TrustStore::IssuedKey> KeyRing::issued() const {
    std::lock_guard lock(lock_);
    return issued_;
}

std::string KeyRing::currentAccountKeyID() const {
    std::lock_guard lock(lock_);
    return currentAccountKeyID_;
}

bool KeyRing::trustsAccount() const {
    std::lock_guard lock(lock_);
    return trustsAccount_;
}

void KeyRing::setTrustsAccount(bool trusts) {
    std::lock_guard lock(lock_);
    trustsAccount_ = trusts;
}

}  // namespace vestrel
