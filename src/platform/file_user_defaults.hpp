#pragma once
// The user defaults kept in a JSON file, $XDG_CONFIG_HOME/Quintar Host/defaults.json
// (folder 0700, file 0600, every change written to a temporary file and
// renamed). Registered defaults stay in memory and are never written. A file
// that can't be read as a JSON object is moved aside under a new name
// ("defaults.json.unreadable-<time>", the newest three kept) before anything
// overwrites it. Reads come from memory; changes are saved in order on a save
// queue of the store's own (a save that fails keeps the running value and
// stays pending: it is tried again 10 s later, at the next change and at
// quit; SaveQueue). Safe to use from any thread.

#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/save_queue.hpp"
#include "platform/user_defaults.hpp"

namespace vestrel {

class FileUserDefaults final : public UserDefaults {
public:
    static std::filesystem::path standardPath();
    // The scheduler times the retries of a save that failed.
    explicit FileUserDefaults(std::shared_ptr<Scheduler> scheduler, std::filesystem::path file = standardPath());
    // Saves what is still waiting.
    ~FileUserDefaults() override;

    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    void registerDefaults(const JsonObject& defaults) override;
    Result<void> flush() override;

private:
    void load();
    Result<void> writeFile();  // on the save queue

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
    std::map<std::string, nlohmann::json> defaults_;
    bool keepsChanges_ = true;  // false when the file couldn't be read: never overwrite what we didn't see
    SaveQueue saves_;           // last: it goes first, writing what waits while the values still exist
};

}  // namespace vestrel
