/*
 * Keeps JSON values in a map under one mutex and plays both sides of a synced store. Only
 * simulateExternalChange calls the handler; set and remove change the map silently.
 */
#include "support/platform/memory_cloud_key_value_store.hpp"

namespace vestrel {

std::optional<nlohmann::json> MemoryCloudKeyValueStore::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return std::nullopt;
}

void MemoryCloudKeyValueStore::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void MemoryCloudKeyValueStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

bool MemoryCloudKeyValueStore::synchronize() {
    std::lock_guard lock(mutex_);
    // Nothing to flush, since set writes straight to the map; the count is what a test can check.
    ++synchronizeCount_;
    return true;
}

void MemoryCloudKeyValueStore::setOnExternalChange(ExternalChangeHandler handler) {
    std::lock_guard lock(mutex_);
    onExternalChange_ = std::move(handler);
}

void MemoryCloudKeyValueStore::simulateExternalChange(const std::map<std::string, nlohmann::json>& changes) {
    std::vector<std::string> keys;
    ExternalChangeHandler handler;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : changes) {
            if (value.is_null()) {
                values_.erase(key);
            } else {
                values_[key] = value;
            }
            // Removed keys are reported too, even ones that weren't stored.
            keys.push_back(key);
        }
        handler = onExternalChange_;
    }
    // Runs after all changes are in place and the lock is released, so the handler can read the
    // new values through object.
    if (handler) handler(keys);
}

int MemoryCloudKeyValueStore::synchronizeCount() const {
    std::lock_guard lock(mutex_);
    return synchronizeCount_;
}

}  // namespace vestrel
