#pragma once
// MemoryCloudKeyValueStore: the CloudKeyValueStore double.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cloud_key_value_store.hpp"

namespace vestrel {

// Test double: in memory; simulateExternalChange plays another process.
class MemoryCloudKeyValueStore final : public CloudKeyValueStore {
public:
    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    bool synchronize() override;
    void setOnExternalChange(ExternalChangeHandler handler) override;

    // Sets (or, for a null value, removes) the keys, then notifies as another process would.
    void simulateExternalChange(const std::map<std::string, nlohmann::json>& changes);
    int synchronizeCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
    ExternalChangeHandler onExternalChange_;
    int synchronizeCount_ = 0;
};

}  // namespace vestrel
