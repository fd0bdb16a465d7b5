/*
 * Answers typed reads from JSON values held in two maps, one for set values and one for registered
 * defaults. The typed reads belong to the base class and go through the virtual object, so any
 * store gets them by supplying that lookup. In the memory store one mutex guards both maps.
 */
#include "platform/user_defaults.hpp"

#include <type_traits>

#include <nlohmann/json.hpp>

namespace vestrel {

static_assert(std::is_same_v<JsonObject, nlohmann::json::object_t>, "JsonObject must stay the library's object type");

struct MemoryUserDefaults::Values {
    std::map<std::string, nlohmann::json> set;
    std::map<std::string, nlohmann::json> defaults;
};

MemoryUserDefaults::MemoryUserDefaults() : values_(std::make_unique<Values>()) {}
// Defined here because destroying the unique_ptr needs the complete Values.
MemoryUserDefaults::~MemoryUserDefaults() = default;

bool UserDefaults::boolValue(const std::string& key) const {
    auto value = object(key);
    // No conversion: a stored 1 or "true" reads as false.
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_number()) return std::nullopt;
    // Integers count as numbers too, so 3 reads as 3.0.
    return value->get<double>();
}

std::optional<nlohmann::json> MemoryUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // Presence decides, not content: a key set to JSON null hides its default. The result is
    // copied under the lock, so later changes don't reach it.
    if (auto it = values_->set.find(key); it != values_->set.end()) return it->second;
    if (auto it = values_->defaults.find(key); it != values_->defaults.end()) return it->second;
    return std::nullopt;
}

void MemoryUserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_->set[key] = std::move(value);
}

void MemoryUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Only the set value goes; a registered default answers again.
    values_->set.erase(key);
}

void MemoryUserDefaults::registerDefaults(const JsonObject& defaults) {
    std::lock_guard lock(mutex_);
    // A later registration replaces the same key's default and keeps the others.
    for (const auto& [key, value] : defaults) values_->defaults[key] = value;
}

}  // namespace vestrel
