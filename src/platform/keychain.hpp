#pragma once
// The keychain stand-in: a store of secret items, each named by a service and
// an account, in two scopes. On this platform both scopes are local files
// (nothing syncs); they stay separate so that what the system keeps
// "synchronizable" and what it keeps "this device only" never mix.
// Operations answer with the status codes the trust store walks by.
// FileKeychain is the real store; its test double lives in tests/support.
// Safe to use from any thread. Item contents are secrets: never logged.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vestrel {

enum class KeychainScope { deviceOnly, synchronizable };

// Status codes, as the trust store knows them.
namespace KeychainStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int duplicateItem = -25299;
inline constexpr int missingEntitlement = -34018;
inline constexpr int ioError = -36;
inline constexpr int diskFull = -34;         // a write found no room
inline constexpr int writePermission = -61;  // a write was refused: read-only or not ours to write
}  // namespace KeychainStatus

struct KeychainRead {
    int status = KeychainStatus::itemNotFound;
    std::optional<std::vector<std::uint8_t>> data;  // set exactly when status is success
};

class Keychain {
public:
    virtual ~Keychain() = default;
    virtual KeychainRead copy(const std::string& service, const std::string& account, KeychainScope scope) = 0;
    // success, duplicateItem when the item exists, or a failure.
    virtual int add(const std::string& service, const std::string& account, KeychainScope scope,
                    const std::vector<std::uint8_t>& data) = 0;
    // success, itemNotFound when the item doesn't exist, or a failure.
    virtual int update(const std::string& service, const std::string& account, KeychainScope scope,
                       const std::vector<std::uint8_t>& data) = 0;
    // success or itemNotFound, or a failure.
    virtual int remove(const std::string& service, const std::string& account, KeychainScope scope) = 0;
    // The accounts that hold an item of this service (empty when none can be listed).
    virtual std::vector<std::string> accounts(const std::string& service, KeychainScope scope) = 0;
};

// Items are files <root>/<scope>/<service>#<account> (names percent-escaped),
// folders 0700, files 0600, replaced atomically. The first use of a scope's
// folder removes the temporaries an interrupted write left there (they may
// hold a copy of a key), before anything in it is read.
class FileKeychain final : public Keychain {
public:
    // $XDG_DATA_HOME/Quintar Host/keychain
    static std::filesystem::path standardRoot();
    explicit FileKeychain(std::filesystem::path root = standardRoot());

    KeychainRead copy(const std::string& service, const std::string& account, KeychainScope scope) override;
    int add(const std::string& service, const std::string& account, KeychainScope scope,
            const std::vector<std::uint8_t>& data) override;
    int update(const std::string& service, const std::string& account, KeychainScope scope,
               const std::vector<std::uint8_t>& data) override;
    int remove(const std::string& service, const std::string& account, KeychainScope scope) override;
    std::vector<std::string> accounts(const std::string& service, KeychainScope scope) override;

    std::filesystem::path itemPath(const std::string& service, const std::string& account, KeychainScope scope) const;

private:
    // success, or the status of a folder that can't be made or used.
    int prepare(KeychainScope scope);

    std::mutex mutex_;
    const std::filesystem::path root_;
    bool swept_[2] = {false, false};  // by scope: this run's temporaries check is done
};

const char* keychainScopeName(KeychainScope scope);

}  // namespace vestrel
