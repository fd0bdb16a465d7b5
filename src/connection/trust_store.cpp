/*
 * Keeps the account key, the issued keys and the relay room in the keychain, with user defaults as
 * a last place to read from. Three building blocks walk the storage modes: read takes the first
 * hit, add refuses to replace an item, and write replaces it. The account key is made with read
 * and then add, so a key that is already stored wins over a fresh one. Issued keys and the relay
 * room go through write, and bytes that can't be decoded are first copied aside by keepUnreadable.
 * Only the cached account key is guarded by lock_.
 */
#include "connection/trust_store.hpp"

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "connection/quin_crypto.hpp"
#include "connection/relay_link.hpp"
#include "base/log.hpp"
#include "platform/private_files.hpp"
#include "wire/base64.hpp"

namespace vestrel {
namespace {

using Mode = TrustStore::StorageMode;

// The order is the order of preference, and defaults comes last: write stops there and add ends
// there.
std::vector<Mode> modesFor(bool synchronizable) {
    if (synchronizable) return {Mode::iCloud, Mode::device, Mode::defaults};
    return {Mode::device, Mode::defaults};
}

// Callers deal with defaults before asking, since that mode has no keychain scope.
KeychainScope scopeOf(Mode mode) {
    return mode == Mode::iCloud ? KeychainScope::synchronizable : KeychainScope::deviceOnly;
}

std::string fallbackKey(const std::string& account) { return "quintar.fallback." + account; }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

const char* storageModeName(TrustStore::StorageMode mode) {
    switch (mode) {
        case Mode::iCloud: return "iCloud";
        case Mode::device: return "device";
        case Mode::defaults: return "defaults";
    }
    return "";
}

// Holds references, so the keychain, the defaults and the cloud store must outlive this object.
TrustStore::TrustStore(Keychain& keychain, UserDefaults& defaults, CloudKeyValueStore& cloud)
    : keychain_(keychain), defaults_(defaults), cloud_(cloud) {}

// A failure in one mode doesn't end the search: a later mode may still have the item, and then the
// result is found. Only when no mode has it is the first failure reported, so callers can tell
// "nothing stored" from "couldn't look".
TrustStore::ReadResult TrustStore::read(const std::string& account, bool synchronizable) {
    std::optional<int> firstFailure;
    for (Mode mode : modesFor(synchronizable)) {
        if (mode == Mode::defaults) {
            auto text = defaults_.string(fallbackKey(account));
            if (!text) continue;
            // A fallback text that isn't base64 counts as absent, not as a failure.
            if (auto bytes = base64Decode(*text)) return {ReadResult::Outcome::found, std::move(*bytes), 0};
            continue;
        }
        auto result = keychain_.copy(service, account, scopeOf(mode));
        if (result.status == KeychainStatus::success) {
            if (result.data) return {ReadResult::Outcome::found, std::move(*result.data), 0};
            // Success without data is recorded as a failure with status 0; firstFailure is an
            // optional so that this 0 still counts.
            if (!firstFailure) firstFailure = 0;
        } else if (result.status != KeychainStatus::missingEntitlement &&
                   result.status != KeychainStatus::itemNotFound) {
            if (!firstFailure) firstFailure = result.status;
        }
    }
    if (firstFailure) return {ReadResult::Outcome::failed, {}, *firstFailure};
    return {};
}

// Moves to the next mode only when the entitlement is missing. Any other failure ends the attempt,
// so the item isn't put in a second scope because the first had trouble.
TrustStore::AddResult TrustStore::add(const std::string& account, const Bytes& bytes, bool synchronizable) {
    for (Mode mode : modesFor(synchronizable)) {
        if (mode == Mode::defaults) {
            // Asks for an object, not a string, so a fallback of any type blocks the add, even one
            // that read can't decode.
            if (defaults_.object(fallbackKey(account))) return AddResult::duplicate;
            wireLog().error("No keychain mode could store {}", account);
            return AddResult::failed;
        }
        const int status = keychain_.add(service, account, scopeOf(mode), bytes);
        if (status == KeychainStatus::success) return AddResult::added;
        if (status == KeychainStatus::duplicateItem) return AddResult::duplicate;
        if (status == KeychainStatus::missingEntitlement) continue;
        wireLog().debug("Keychain mode {} couldn't add {}: {}", storageModeName(mode), account, status);
        return AddResult::failed;
    }
    return AddResult::failed;
}

// Unlike add, it tries the next keychain mode after any failure. The error describes the last mode
// tried, not the first.
Result<void> TrustStore::write(const std::string& account, const Bytes& bytes, bool synchronizable) {
    int lastStatus = KeychainStatus::missingEntitlement;
    for (Mode mode : modesFor(synchronizable)) {
        if (mode == Mode::defaults) break;
        int status = keychain_.add(service, account, scopeOf(mode), bytes);
        // An existing item can't be added again, so it is updated in place, without a moment in
        // which it is gone.
        if (status == KeychainStatus::duplicateItem) status = keychain_.update(service, account, scopeOf(mode), bytes);
        if (status == KeychainStatus::success) return {};
        wireLog().debug("Keychain mode {} failed for {}: {}", storageModeName(mode), account, status);
        lastStatus = status;
    }
    // The error number says which of the owner's problems it is (a full
    // disk, a folder that can't be written to), for those who tell the owner.
    if (lastStatus == KeychainStatus::diskFull) {
        return Error{"The keychain couldn't store " + account + ": the disk is full. Free some space.", ENOSPC};
    }
    if (lastStatus == KeychainStatus::writePermission) {
        return Error{"The keychain couldn't store " + account +
                         ": its folder can't be written to. Check that it isn't read-only and belongs to you.",
                     EROFS};
    }
    return Error{"The keychain couldn't store " + account + " (status " + std::to_string(lastStatus) +
                     "). Check the keychain folder's permissions and free disk space.",
                 EIO};
}

Uuid TrustStore::deviceID() {
    if (auto text = defaults_.string("quintar.deviceID")) {
        if (auto id = Uuid::parse(*text)) return *id;
    }
    const Uuid id = Uuid::random();
    defaults_.set("quintar.deviceID", id.toString());
    return id;
}

// Every account key passes through here before use, whether read or freshly made, so only a key of
// the right size gets cached. Takes lock_, which isn't recursive, so the caller mustn't hold it.
std::optional<SymmetricKey> TrustStore::acceptAccountKey(const Bytes& bytes) {
    auto key = SymmetricKey::fromBytes(bytes);
    if (!key) {
        wireLog().error("The account key in the Keychain is the wrong size; leaving it alone");
        return std::nullopt;
    }
    std::lock_guard lock(lock_);
    cachedAccountKey_ = *key;
    return key;
}

// The lock is released before the keychain is read, so two threads may both find no key. If both
// then make one, the first add succeeds, the second gets duplicate, and the second thread reads
// back the first one's key.
std::optional<SymmetricKey> TrustStore::accountKey() {
    {
        std::lock_guard lock(lock_);
        if (cachedAccountKey_) return cachedAccountKey_;
    }
    auto stored = read(accountKeyAccount, true);
    if (stored.outcome == ReadResult::Outcome::found) return acceptAccountKey(stored.bytes);
    if (stored.outcome == ReadResult::Outcome::failed) return std::nullopt;  // never make a key over an error
    const auto fresh = SymmetricKey::random();
    // With add, not write: replacing a key that appeared in the meantime would leave its other
    // users with a different one.
    switch (add(accountKeyAccount, fresh.copyBytes(), true)) {
        case AddResult::added:
            wireLog().info("Made this account's key");
            return acceptAccountKey(fresh.copyBytes());
        case AddResult::duplicate: {
            // Someone stored one meanwhile: the stored key wins.
            auto again = read(accountKeyAccount, true);
            if (again.outcome == ReadResult::Outcome::found) return acceptAccountKey(again.bytes);
            return std::nullopt;
        }
        // The fresh key is thrown away uncached, because a key that was never stored couldn't be
        // found again after a restart.
        case AddResult::failed: return std::nullopt;
    }
    return std::nullopt;
}

// The stored key stays; the next accountKey() reads the keychain again.
void TrustStore::resetAccountKeyCache() {
    std::lock_guard lock(lock_);
    cachedAccountKey_.reset();
}

void TrustStore::keepUnreadable(const std::string& account, const Bytes& bytes) {
    // Each copy gets a name of its own, so a second failure never overwrites
    // the first copy; names sort by time, and only the newest few are kept.
    const std::string first = PrivateFiles::setAsideName(account);
    // Must match the start of the names setAsideName makes, or the clean-up below finds no copies.
    const std::string prefix = account + ".unreadable-";
    std::string name = first;
    AddResult added = add(name, bytes, false);
    // When the name is taken, tries the suffixes -2 to -99. Any result other than duplicate ends
    // the loop.
    for (int again = 2; added == AddResult::duplicate && again < 100; ++again) {
        name = first + "-" + std::to_string(again);
        added = add(name, bytes, false);
    }
    // Returns before the clean-up, so older copies aren't removed when no new one was stored.
    if (added != AddResult::added) {
        wireLog().error("Couldn't keep a copy of the unreadable {}", account);
        return;
    }
    wireLog().error("The unreadable {} is kept as {}", account, name);
    std::vector<std::string> copies;
    // Looks in the device-only scope, because the copies are added as not synchronizable.
    for (auto& other : keychain_.accounts(service, KeychainScope::deviceOnly)) {
        if (other.starts_with(prefix)) copies.push_back(std::move(other));
    }
    std::sort(copies.begin(), copies.end());
    // Also protects the unsigned subtraction below, which would wrap around with fewer copies than
    // are kept.
    if (copies.size() <= PrivateFiles::keptCopies) return;
    // The oldest sort first, so this leaves the ones to remove: of five copies with three kept,
    // the first two.
    copies.resize(copies.size() - PrivateFiles::keptCopies);
    for (const auto& old : copies) keychain_.remove(service, old, KeychainScope::deviceOnly);
}

// Returns what can be read and doesn't rewrite the stored list; the damaged records leave it at
// the next saveIssuedKeys.
std::vector<TrustStore::IssuedKey> TrustStore::loadIssuedKeys() {
    auto stored = read(issuedKeysAccount, false);
    if (stored.outcome != ReadResult::Outcome::found) return {};
    auto decoded = TrustRecords::decodeIssuedKeys(textOf(stored.bytes));
    if (!decoded) {
        wireLog().error("The list of paired devices can't be read ({}); a copy is kept aside", decoded.error().message);
        keepUnreadable(issuedKeysAccount, stored.bytes);
        return {};
    }
    if (!decoded->dropped.empty()) {
        // The others keep their keys; the list as it was is kept aside.
        for (const auto& dropped : decoded->dropped) {
            wireLog().error("A paired device's key can't be read and is dropped; that device must pair again: {}",
                            dropped);
        }
        keepUnreadable(issuedKeysAccount, stored.bytes);
    }
    return std::move(decoded->keys);
}

// Replaces the whole list, so keys must hold every device that stays paired. No devices are stored
// as "[]", which reads back as an empty list.
Result<void> TrustStore::saveIssuedKeys(const std::vector<IssuedKey>& keys) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& key : keys) array.push_back(TrustRecords::toJson(key));
    std::string text;
    try {
        // A device name with invalid UTF-8 gets replacement characters; otherwise one bad name
        // would keep the whole list from being saved.
        text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Nothing is written when the list can't be encoded.
        return makeError("The list of paired devices couldn't be encoded.");
    }
    return write(issuedKeysAccount, bytesOf(text), false);
}

Result<TrustStore::RelayRoom> TrustStore::relayRoom() {
    auto stored = read(relayRoomAccount, false);
    if (stored.outcome == ReadResult::Outcome::failed) {
        return makeError("Couldn't read this Mac's relay room from the keychain (status " +
                         std::to_string(stored.status) + "). Check the keychain folder's permissions.");
    }
    if (stored.outcome == ReadResult::Outcome::found) {
        auto room = TrustRecords::decodeRelayRoom(textOf(stored.bytes));
        if (room) return std::move(room).value();
        wireLog().error("This Mac's relay room can't be read ({}); making a new one", room.error().message);
        // Has to come before the write below, which replaces these bytes with the new room.
        keepUnreadable(relayRoomAccount, stored.bytes);
    }
    RelayRoom room{randomToken(16), randomToken(32)};
    // A room that isn't stored would change at the next start, and the
    // owner's devices would knock at the old one: don't use it.
    if (auto written = write(relayRoomAccount, bytesOf(TrustRecords::toJson(room).dump()), false); !written) {
        return makeError("Couldn't store this Mac's new relay room. " + written.error().message);
    }
    return room;
}

// Reports nothing back: a record that can't be encoded is silently left unpublished.
void TrustStore::publish(const MacDirectoryRecord& record) { record.publish(cloud_); }

}  // namespace vestrel
