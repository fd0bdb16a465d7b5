#pragma once
// Every key the handshake accepts, looked up by key identifier: the keys
// issued to paired devices and, while the owner trusts the account's devices,
// every account key seen since start. A key issued to a device opens a
// channel only for that device (the hello's device identifier must match);
// account keys are shared by the owner's devices and can't be bound.
//
// Thread-safe: `lock_` guards the lists and settings (every public operation
// takes it itself, markUsed and remove included) and is never held across a
// write to disk; `reloading_` serialises account-key reloads and `writing_`
// the list's writes (issueKey's own and the save queue's). Both are taken
// before `lock_`, never while holding it, and never together. Once `closed_`
// is set, a write or reload that takes its lock after it does nothing.
// onAccountKeyChange runs on the reloading thread, outside every lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/symmetric_key.hpp"
#include "connection/trust_store.hpp"
#include "platform/save_queue.hpp"
#include "wire/peer_info.hpp"

namespace vestrel {

class KeyRing {
public:
    using Clock = std::function<Date()>;
    struct Issued {
        std::string keyID;
        SymmetricKey key;
    };

    // Loads the issued keys and reloads the account key once, on this thread.
    // The clock dates the keys and spaces the reloads (the scheduler's wall
    // clock); the scheduler times the retries of a list that failed to save.
    KeyRing(TrustStore& store, bool trustsAccount, Clock clock, std::shared_ptr<Scheduler> scheduler);

    void reloadAccountKey();
    // The key a device offering this identifier must hold, or none. A miss
    // reloads the account key at most once every 5 seconds.
    std::optional<SymmetricKey> key(const std::string& keyID, const PeerInfo& device);
    // A new key for a device whose pairing the owner approved; replaces the
    // device's earlier key once the new list is stored. When it can't be
    // stored, why (its systemCode tells a full disk from a read-only one):
    // the list stays as it was, so the earlier key still works.
    // Writes to disk: never call it where a wait for the disk would hold
    // other work up.
    Result<Issued> issueKey(const PeerInfo& device);
    // Records that a channel opened with this issued key now. Returns at
    // once: the list is stored on the key ring's save queue (a save that
    // fails is tried again 10 s later, at the next change and at quit).
    void markUsed(const std::string& keyID);
    // Forgets the issued key at once; the list is stored on the save queue,
    // even when nothing changed. The key is forgotten for this run even when
    // the list can't be stored (then logged at error level).
    void remove(const std::string& keyID);
    // Waits until every list asked to be stored so far is stored (a list
    // whose save failed is tried once more); the last write's result.
    Result<void> flush();
    // Before the trust store goes: stores what is still asked for, then
    // leaves the store alone for good. A ring that something holds longer
    // keeps answering from memory; what changes afterwards isn't stored.
    void close();

    std::vector<TrustStore::IssuedKey> issued() const;
    std::string currentAccountKeyID() const;
    bool trustsAccount() const;
    void setTrustsAccount(bool trusts);

    // Set once, before any connection exists.
    std::function<void()> onAccountKeyChange;

private:
    std::optional<SymmetricKey> lookup(const std::string& keyID, const PeerInfo& device) const;  // holds lock_
    Result<void> writeIssued();  // on the save queue

    TrustStore& store_;
    const Clock clock_;
    mutable std::mutex lock_;
    std::mutex reloading_;
    std::vector<TrustStore::IssuedKey> issued_;
    std::map<std::string, SymmetricKey> accountKeys_;
    std::string currentAccountKeyID_;
    std::optional<Date> lastReload_;  // none: the distant past
    bool trustsAccount_;
    std::mutex writing_;
    std::atomic<bool> closed_{false};
    // Last: it writes what is still asked for while everything above lives.
    SaveQueue saves_;
};

}  // namespace vestrel
