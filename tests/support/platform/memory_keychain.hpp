/*
 * Declares an in-memory keychain whose items, forced statuses and call log share one mutex. The
 * overrides are for the code under test; the other public methods are the test's side, which sets
 * up failures, reaches the stored items directly and reads or empties the log.
 */
#pragma once
// MemoryKeychain: the Keychain double.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/keychain.hpp"

namespace vestrel {

// Test double: items in memory; a scope can be made to answer a fixed status
// for every operation; every call is recorded as "<operation> <scope> <account>".
class MemoryKeychain final : public Keychain {
public:
    KeychainRead copy(const std::string& service, const std::string& account, KeychainScope scope) override;
    int add(const std::string& service, const std::string& account, KeychainScope scope,
            const std::vector<std::uint8_t>& data) override;
    int update(const std::string& service, const std::string& account, KeychainScope scope,
               const std::vector<std::uint8_t>& data) override;
    int remove(const std::string& service, const std::string& account, KeychainScope scope) override;
    // Recorded as "list <scope> <service>", with the service in the account's place.
    std::vector<std::string> accounts(const std::string& service, KeychainScope scope) override;

    // Lasts until changed; nullopt lifts it. The items stay as they were meanwhile.
    void forceStatus(KeychainScope scope, std::optional<int> status);
    std::optional<std::vector<std::uint8_t>> item(const std::string& service, const std::string& account,
                                                  KeychainScope scope) const;
    void setItem(const std::string& service, const std::string& account, KeychainScope scope,
                 std::vector<std::uint8_t> data);
    std::vector<std::string> calls() const;
    void clearCalls();

private:
    using Key = std::tuple<KeychainScope, std::string, std::string>;
    // Records the call and returns the scope's forced status, if it has one.
    std::optional<int> forced(KeychainScope scope, const char* operation, const std::string& account);

    mutable std::mutex mutex_;
    // Sorted by scope, service, then account, so accounts() lists its names in order.
    std::map<Key, std::vector<std::uint8_t>> items_;
    // A scope without an entry here behaves normally.
    std::map<KeychainScope, int> forced_;
    std::vector<std::string> calls_;
};

}  // namespace vestrel
