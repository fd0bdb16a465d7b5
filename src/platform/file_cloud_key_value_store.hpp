#pragma once
// The stand-in for the owner's cloud key-value store: a JSON object in
// $XDG_DATA_HOME/Quintar Host/cloud-kv.json (folder 0700, file 0600, replaced
// atomically). Nothing syncs to other machines; a change of the file by
// another process (seen through inotify) is the "changed externally"
// notification. Byte values are stored as standard base64 strings.
// Reads come from memory; changes are saved in order on a save queue of the
// store's own (a save that fails keeps the running value and stays pending:
// it is tried again 10 s later, at the next change and at quit; SaveQueue).
// Safe to use from any thread.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/cloud_key_value_store.hpp"
#include "platform/save_queue.hpp"

namespace vestrel {

class FileCloudKeyValueStore final : public CloudKeyValueStore {
public:
    static std::filesystem::path standardPath();
    // The scheduler times the retries of a save that failed.
    explicit FileCloudKeyValueStore(std::shared_ptr<Scheduler> scheduler,
                                    std::filesystem::path file = standardPath());
    ~FileCloudKeyValueStore() override;

    std::optional<nlohmann::json> object(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    bool synchronize() override;
    void setOnExternalChange(ExternalChangeHandler handler) override;
    Result<void> flush() override;

private:
    using Values = std::map<std::string, nlohmann::json>;
    std::optional<Values> readFile() const;
    Result<void> writeFile();  // on the save queue
    void watch();
    void reloadAfterChange();

    const std::filesystem::path file_;
    // Held while the file is written or read back after a change, with
    // saved_ (what the file holds as far as this store knows): a change is
    // another process's only where the file differs from saved_. Taken
    // before mutex_.
    std::mutex fileMutex_;
    Values saved_;
    mutable std::mutex mutex_;
    Values values_;  // the running values, saved or waiting to be
    bool usable_ = true;
    ExternalChangeHandler onExternalChange_;
    int inotify_ = -1;
    int stopEvent_ = -1;
    std::thread watcher_;
    SaveQueue saves_;  // last: it goes first, writing what waits while the values still exist
};

}  // namespace vestrel
