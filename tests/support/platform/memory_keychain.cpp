/*
 * Stores items in a map keyed by scope, service and account, and answers with KeychainStatus
 * codes. Each Keychain operation locks, then goes through forced, which logs the call and may
 * supply a status that ends the operation before the items are touched. item and setItem skip that
 * step, so a test can inspect or prepare the store without adding to the log or meeting a forced
 * status.
 */
#include "support/platform/memory_keychain.hpp"

namespace vestrel {

// Takes no lock itself: the caller must hold mutex_. Logging comes first, so calls cut short by a
// forced status are recorded too.
std::optional<int> MemoryKeychain::forced(KeychainScope scope, const char* operation, const std::string& account) {
    calls_.push_back(std::string(operation) + " " + keychainScopeName(scope) + " " + account);
    if (auto it = forced_.find(scope); it != forced_.end()) return it->second;
    return std::nullopt;
}

KeychainRead MemoryKeychain::copy(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    // The presence of a forced status decides, not its value: forcing success gives a successful
    // read without data.
    if (auto status = forced(scope, "copy", account)) return {*status, std::nullopt};
    auto it = items_.find({scope, service, account});
    if (it == items_.end()) return {KeychainStatus::itemNotFound, std::nullopt};
    return {KeychainStatus::success, it->second};
}

int MemoryKeychain::add(const std::string& service, const std::string& account, KeychainScope scope,
                        const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "add", account)) return *status;
    // try_emplace leaves an existing item alone, so a second add of the same key returns
    // duplicateItem and the first data stays.
    return items_.try_emplace({scope, service, account}, data).second ? KeychainStatus::success
                                                                      : KeychainStatus::duplicateItem;
}

int MemoryKeychain::update(const std::string& service, const std::string& account, KeychainScope scope,
                           const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "update", account)) return *status;
    auto it = items_.find({scope, service, account});
    // An update never creates an item; that is left to add and setItem.
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    it->second = data;
    return KeychainStatus::success;
}

int MemoryKeychain::remove(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "remove", account)) return *status;
    return items_.erase({scope, service, account}) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

std::vector<std::string> MemoryKeychain::accounts(const std::string& service, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    // The return type has no room for a status, so a forced one shows as an empty list, the same
    // as a service without accounts.
    if (forced(scope, "list", service)) return found;
    for (const auto& [key, data] : items_) {
        if (std::get<0>(key) == scope && std::get<1>(key) == service) found.push_back(std::get<2>(key));
    }
    return found;
}

void MemoryKeychain::forceStatus(KeychainScope scope, std::optional<int> status) {
    std::lock_guard lock(mutex_);
    if (status) {
        forced_[scope] = *status;
    } else {
        forced_.erase(scope);
    }
}

std::optional<std::vector<std::uint8_t>> MemoryKeychain::item(const std::string& service, const std::string& account,
                                                              KeychainScope scope) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({scope, service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemoryKeychain::setItem(const std::string& service, const std::string& account, KeychainScope scope,
                             std::vector<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // Overwrites an existing item, unlike add.
    items_[{scope, service, account}] = std::move(data);
}

std::vector<std::string> MemoryKeychain::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void MemoryKeychain::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace vestrel
