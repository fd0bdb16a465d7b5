#pragma once
// The user's settings and the host's own markers: a key-value store of JSON
// values. Registered defaults answer for keys never set and are never written.
// The file-backed store lives beside this interface; MemoryUserDefaults keeps
// everything in memory (the host's store until it opens its file, and the one
// tests use). Both are safe to use from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vestrel {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, else the registered default, else none.
    virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Adds defaults for keys that are never set; kept in memory only.
    virtual void registerDefaults(const nlohmann::json::object_t& defaults) = 0;

    // Typed reads: none (or false) when absent or of another type.
    bool boolValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
};

// Everything in memory, nothing written.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    void registerDefaults(const nlohmann::json::object_t& defaults) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
    std::map<std::string, nlohmann::json> defaults_;
};

}  // namespace vestrel
