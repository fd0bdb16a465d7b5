/*
 * Keeps settings in two in-memory maps, the values that were set and the registered defaults, and
 * saves only the first to a JSON file. The constructor loads the file once; after that, reads are
 * answered from the maps, and each change asks the save queue to run writeFile(), which writes the
 * whole map again. One mutex guards both maps.
 */
#include "platform/file_user_defaults.hpp"

#include "platform/app_paths.hpp"
#include "base/log.hpp"
#include "platform/private_files.hpp"

namespace vestrel {

std::filesystem::path FileUserDefaults::standardPath() { return AppPaths::configDirectory() / "defaults.json"; }

// load() runs without the lock, since no other thread can know the object yet.
FileUserDefaults::FileUserDefaults(std::shared_ptr<Scheduler> scheduler, std::filesystem::path file)
    : file_(std::move(file)),
      saves_("app.quintar.defaults-save", "the settings", [this] { return writeFile(); }, std::move(scheduler)) {
    load();
}

FileUserDefaults::~FileUserDefaults() = default;

void FileUserDefaults::load() {
    if (auto made = PrivateFiles::ensureDirectory(file_.parent_path()); !made) {
        hostLog().error("The settings folder can't be used, so settings won't be kept: {}", made.error().message);
        keepsChanges_ = false;
        return;
    }
    PrivateFiles::removeStaleTemporaries(file_);
    auto contents = PrivateFiles::read(file_);
    if (!contents) {
        hostLog().error("Couldn't read the settings, so changes won't be saved: {}", contents.error().message);
        keepsChanges_ = false;
        return;
    }
    // No file yet, as on a first run: the map starts empty and saving stays on.
    if (!*contents) return;
    // With exceptions turned off, malformed text gives a discarded value, tested next, instead of
    // throwing.
    auto parsed = nlohmann::json::parse(**contents, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        auto kept = PrivateFiles::setAside(file_);
        hostLog().error("The settings file isn't a JSON object; starting from the defaults{}{}",
                        kept ? " (the old file is kept as " : "", kept ? kept->filename().string() + ")" : "");
        return;
    }
    for (auto& [key, value] : parsed.items()) values_[key] = value;
}

Result<void> FileUserDefaults::writeFile() {
    std::string contents;
    {
        std::lock_guard lock(mutex_);
        // Answers success, so the save queue has no failure to retry.
        if (!keepsChanges_) return {};
        nlohmann::json document = nlohmann::json::object();
        for (const auto& [key, value] : values_) document[key] = value;
        contents = document.dump(2) + "\n";
    }
    // The lock is released by now, so a slow disk doesn't hold up readers and setters.
    return PrivateFiles::write(file_, contents);
}

Result<void> FileUserDefaults::flush() { return saves_.flush(); }

// A set value hides the registered default, even when it is JSON null. With a default of 30 and a
// set value of 60 this gives 60, and 30 again after remove().
std::optional<nlohmann::json> FileUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

void FileUserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    saves_.request();
}

void FileUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing a key that was never set changes nothing in the file, so no save is requested.
    if (values_.erase(key)) saves_.request();
}

void FileUserDefaults::registerDefaults(const JsonObject& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) defaults_[key] = value;
}

}  // namespace vestrel
