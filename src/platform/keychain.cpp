#include "platform/keychain.hpp"

#include <cctype>

#include "platform/app_paths.hpp"
#include "base/log.hpp"
#include "platform/private_files.hpp"

namespace vestrel {
namespace {

// Keeps names to a safe alphabet; a leading "." is escaped too, so no item
// can be mistaken for a temporary or reach outside its folder.
std::string escape(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool plain = std::isalnum(c) || c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string contentsOf(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

}  // namespace

const char* keychainScopeName(KeychainScope scope) {
    return scope == KeychainScope::deviceOnly ? "device" : "synchronizable";
}

std::filesystem::path FileKeychain::standardRoot() { return AppPaths::applicationSupport() / "keychain"; }

FileKeychain::FileKeychain(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileKeychain::itemPath(const std::string& service, const std::string& account,
                                             KeychainScope scope) const {
    return root_ / keychainScopeName(scope) / (escape(service) + "#" + escape(account));
}

bool FileKeychain::prepare(KeychainScope scope) {
    const auto folder = root_ / keychainScopeName(scope);
    for (const auto& dir : {root_, folder}) {
        if (auto made = PrivateFiles::ensureDirectory(dir); !made) {
            wireLog().error("The keychain folder can't be used: {}", made.error().message);
            return false;
        }
    }
    return true;
}

KeychainRead FileKeychain::copy(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (!prepare(scope)) return {KeychainStatus::ioError, std::nullopt};
    auto contents = PrivateFiles::read(itemPath(service, account, scope));
    if (!contents) {
        wireLog().error("Couldn't read a keychain item: {}", contents.error().message);
        return {KeychainStatus::ioError, std::nullopt};
    }
    if (!*contents) return {KeychainStatus::itemNotFound, std::nullopt};
    const std::string& text = **contents;
    return {KeychainStatus::success, std::vector<std::uint8_t>(text.begin(), text.end())};
}

int FileKeychain::add(const std::string& service, const std::string& account, KeychainScope scope,
                      const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (!prepare(scope)) return KeychainStatus::ioError;
    auto created = PrivateFiles::create(itemPath(service, account, scope), contentsOf(data));
    if (!created) {
        wireLog().error("Couldn't add a keychain item: {}", created.error().message);
        return KeychainStatus::ioError;
    }
    return *created ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

int FileKeychain::update(const std::string& service, const std::string& account, KeychainScope scope,
                         const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (!prepare(scope)) return KeychainStatus::ioError;
    const auto path = itemPath(service, account, scope);
    auto existing = PrivateFiles::read(path);
    if (!existing) return KeychainStatus::ioError;
    if (!*existing) return KeychainStatus::itemNotFound;
    if (auto written = PrivateFiles::write(path, contentsOf(data)); !written) {
        wireLog().error("Couldn't update a keychain item: {}", written.error().message);
        return KeychainStatus::ioError;
    }
    return KeychainStatus::success;
}

int FileKeychain::remove(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (!prepare(scope)) return KeychainStatus::ioError;
    auto removed = PrivateFiles::remove(itemPath(service, account, scope));
    if (!removed) return KeychainStatus::ioError;
    return *removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

std::optional<int> MemoryKeychain::forced(KeychainScope scope, const char* operation, const std::string& account) {
    calls_.push_back(std::string(operation) + " " + keychainScopeName(scope) + " " + account);
    if (auto it = forced_.find(scope); it != forced_.end()) return it->second;
    return std::nullopt;
}

KeychainRead MemoryKeychain::copy(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "copy", account)) return {*status, std::nullopt};
    auto it = items_.find({scope, service, account});
    if (it == items_.end()) return {KeychainStatus::itemNotFound, std::nullopt};
    return {KeychainStatus::success, it->second};
}

int MemoryKeychain::add(const std::string& service, const std::string& account, KeychainScope scope,
                        const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "add", account)) return *status;
    return items_.try_emplace({scope, service, account}, data).second ? KeychainStatus::success
                                                                      : KeychainStatus::duplicateItem;
}

int MemoryKeychain::update(const std::string& service, const std::string& account, KeychainScope scope,
                           const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "update", account)) return *status;
    auto it = items_.find({scope, service, account});
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    it->second = data;
    return KeychainStatus::success;
}

int MemoryKeychain::remove(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(scope, "remove", account)) return *status;
    return items_.erase({scope, service, account}) ? KeychainStatus::success : KeychainStatus::itemNotFound;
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
