#pragma once
// The owner's cloud key-value store: JSON values by key, and word when
// another process changed some. FileCloudKeyValueStore
// (file_cloud_key_value_store.hpp) is the real store; its test double lives
// in tests/support. Safe to use from any thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace vestrel {

class CloudKeyValueStore {
public:
    // Gets the keys whose values another process changed (added, replaced or removed).
    using ExternalChangeHandler = std::function<void(const std::vector<std::string>& changedKeys)>;

    virtual ~CloudKeyValueStore() = default;
    virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Nothing to push on this platform; kept for the callers' sake. True when the store is usable.
    virtual bool synchronize() = 0;
    // Waits until every change so far is saved; whether the last save
    // succeeded. A store that keeps nothing has nothing to wait for.
    virtual Result<void> flush() { return {}; }
    // Runs on a thread of the store's own, never while a lock of the store is held.
    virtual void setOnExternalChange(ExternalChangeHandler handler) = 0;

    std::optional<std::string> string(const std::string& key) const;
};

}  // namespace vestrel
