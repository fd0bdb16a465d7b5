/*
 * Stores each secret as one file whose path is built from the scope, service and account, and
 * turns the results of the file helpers into keychain status codes. Every operation takes the
 * mutex and then calls prepare(), which makes sure the folders exist and clears leftovers once per
 * scope, before it touches an item. Names are escaped on the way to disk and decoded again when
 * accounts are listed, so the escaping must stay reversible and stable.
 */
#include "platform/keychain.hpp"

#include <cctype>
#include <cerrno>
#include <string_view>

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
    // Both "#" and "%" are escaped, which keeps the separator in a file name unique and decoding
    // unambiguous. For example, ".a#b" becomes "%2Ea%23b", while the dot in "a.b" stays as it is.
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

std::optional<std::string> unescape(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out += name[i];
            continue;
        }
        // An escape needs two hex digits after the "%". In "a%2" the "%" is at index 1 and 1 + 2
        // reaches the size 3, so the name is rejected; this check also keeps stoi from throwing.
        if (i + 2 >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(name[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(name.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string contentsOf(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

// What a failed write answers: a full disk and a folder that can't be written
// to have statuses of their own, so the owner can be told which.
int writeFailureStatus(const Error& error) {
    switch (error.systemCode) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return KeychainStatus::diskFull;
        case EROFS:
        case EACCES:
        case EPERM:
            return KeychainStatus::writePermission;
        default:
            return KeychainStatus::ioError;
    }
}

}  // namespace

// These names are folder names on disk, so changing one would leave the items already stored under
// it unfound.
const char* keychainScopeName(KeychainScope scope) {
    return scope == KeychainScope::deviceOnly ? "device" : "synchronizable";
}

std::filesystem::path FileKeychain::standardRoot() { return AppPaths::applicationSupport() / "keychain"; }

FileKeychain::FileKeychain(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileKeychain::itemPath(const std::string& service, const std::string& account,
                                             KeychainScope scope) const {
    return root_ / keychainScopeName(scope) / (escape(service) + "#" + escape(account));
}

// The caller must hold mutex_, because swept_ is read and changed here. The root comes before the
// scope's folder, which lies inside it.
int FileKeychain::prepare(KeychainScope scope) {
    const auto folder = root_ / keychainScopeName(scope);
    for (const auto& dir : {root_, folder}) {
        if (auto made = PrivateFiles::ensureDirectory(dir); !made) {
            wireLog().error("The keychain folder can't be used: {}", made.error().message);
            return writeFailureStatus(made.error());
        }
    }
    // A reference, so setting it below marks this scope as done for the life of the object; later
    // calls still check the folders but skip the sweep.
    bool& swept = swept_[scope == KeychainScope::deviceOnly ? 0 : 1];
    if (!swept) {
        // Item names never begin with "." (escape makes sure), so every
        // temporary here is one an interrupted write left behind.
        PrivateFiles::removeAllStaleTemporaries(folder);
        swept = true;
    }
    return KeychainStatus::success;
}

KeychainRead FileKeychain::copy(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (prepare(scope) != KeychainStatus::success) return {KeychainStatus::ioError, std::nullopt};
    auto contents = PrivateFiles::read(itemPath(service, account, scope));
    if (!contents) {
        wireLog().error("Couldn't read a keychain item: {}", contents.error().message);
        return {KeychainStatus::ioError, std::nullopt};
    }
    // The result has two layers: an error means the read failed, while an empty optional inside a
    // successful read means there is no such file. An empty file is a found item with zero bytes.
    if (!*contents) return {KeychainStatus::itemNotFound, std::nullopt};
    const std::string& text = **contents;
    return {KeychainStatus::success, std::vector<std::uint8_t>(text.begin(), text.end())};
}

int FileKeychain::add(const std::string& service, const std::string& account, KeychainScope scope,
                      const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (const int prepared = prepare(scope); prepared != KeychainStatus::success) return prepared;
    // Whether the item exists is learned from the create itself, not from a check beforehand; a
    // false result means the file was already there and becomes duplicateItem.
    auto created = PrivateFiles::create(itemPath(service, account, scope), contentsOf(data));
    if (!created) {
        wireLog().error("Couldn't add a keychain item: {}", created.error().message);
        return writeFailureStatus(created.error());
    }
    return *created ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

int FileKeychain::update(const std::string& service, const std::string& account, KeychainScope scope,
                         const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (const int prepared = prepare(scope); prepared != KeychainStatus::success) return prepared;
    const auto path = itemPath(service, account, scope);
    // Read only to learn whether the item exists, so that a missing one is reported instead of
    // being created by the write. The mutex keeps other calls on this object from adding or
    // removing it between the two steps.
    auto existing = PrivateFiles::read(path);
    if (!existing) return KeychainStatus::ioError;
    if (!*existing) return KeychainStatus::itemNotFound;
    if (auto written = PrivateFiles::write(path, contentsOf(data)); !written) {
        wireLog().error("Couldn't update a keychain item: {}", written.error().message);
        return writeFailureStatus(written.error());
    }
    return KeychainStatus::success;
}

int FileKeychain::remove(const std::string& service, const std::string& account, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    if (const int prepared = prepare(scope); prepared != KeychainStatus::success) return prepared;
    auto removed = PrivateFiles::remove(itemPath(service, account, scope));
    if (!removed) return writeFailureStatus(removed.error());
    // False means there was no file to remove, which callers see as itemNotFound, not as a
    // failure.
    return *removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

std::vector<std::string> FileKeychain::accounts(const std::string& service, KeychainScope scope) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    if (prepare(scope) != KeychainStatus::success) return found;
    // The "#" belongs to the prefix so that service "mail" doesn't also match the items of
    // "mail2". Because the service is escaped first, "a#b" is looked up as "a%23b#".
    const std::string prefix = escape(service) + "#";
    for (const auto& name : PrivateFiles::names(root_ / keychainScopeName(scope))) {
        if (!name.starts_with(prefix)) continue;
        // A file whose account part doesn't decode is left out of the list, and the rest are still
        // returned.
        if (auto account = unescape(std::string_view(name).substr(prefix.size()))) found.push_back(std::move(*account));
    }
    return found;
}

}  // namespace vestrel
