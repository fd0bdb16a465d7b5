#pragma once
// The user's settings and the host's own markers: a key-value store of JSON
// values. Registered defaults answer for keys never set and are never written.
// Reads are answered from memory; a store that keeps its values saves them
// off the caller's thread.
// The file-backed store lives beside this interface; MemoryUserDefaults keeps
// everything in memory (the host's store until it opens its file, and the one
// tests use). Both are safe to use from any thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace vestrel {

// A JSON object as registered defaults are given: nlohmann::json::object_t,
// spelled out so that this header needs only the library's forward header.
using JsonObject = std::map<std::string, nlohmann::json, std::less<>>;

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, else the registered default, else none.
    virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Adds defaults for keys that are never set; kept in memory only.
    virtual void registerDefaults(const JsonObject& defaults) = 0;
    // Waits until every change so far is saved; whether the last save
    // succeeded. A store that keeps nothing has nothing to wait for.
    virtual Result<void> flush() { return {}; }

    // Typed reads: none (or false) when absent or of another type.
    bool boolValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
};

// Everything in memory, nothing written.
class MemoryUserDefaults final : public UserDefaults {
public:
    MemoryUserDefaults();
    ~MemoryUserDefaults() override;

    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    void registerDefaults(const JsonObject& defaults) override;

private:
    struct Values;  // set values and registered defaults, kept where the JSON library is known
    mutable std::mutex mutex_;
    std::unique_ptr<Values> values_;
};

}  // namespace vestrel
