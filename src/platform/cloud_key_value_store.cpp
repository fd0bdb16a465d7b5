/*
 * Keeps JSON values in memory by key and mirrors them to one JSON file that other processes may
 * change too. Reads and edits touch only the in-memory map under mutex_; an edit then asks saves_
 * for a save, which runs writeFile. A watcher thread sees changes in the file's directory and
 * merges them by comparing the file with saved_, the contents last read or written. fileMutex_
 * guards the file together with saved_, and where both locks are needed it is taken before mutex_.
 */
#include "platform/file_cloud_key_value_store.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/app_paths.hpp"
#include "base/log.hpp"
#include "platform/private_files.hpp"

namespace vestrel {

// Nothing is converted: a key holding the number 5 gives no value, just like a missing key. The
// type check also keeps get from throwing.
std::optional<std::string> CloudKeyValueStore::string(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::filesystem::path FileCloudKeyValueStore::standardPath() {
    return AppPaths::applicationSupport() / "cloud-kv.json";
}

FileCloudKeyValueStore::FileCloudKeyValueStore(std::shared_ptr<Scheduler> scheduler, std::filesystem::path file)
    : file_(std::move(file)),
      saves_("app.quintar.cloud-save", "the cloud key-value store", [this] { return writeFile(); },
             std::move(scheduler)) {
    if (auto made = PrivateFiles::ensureDirectory(file_.parent_path()); !made) {
        hostLog().error("The cloud key-value store can't be used: {}", made.error().message);
        usable_ = false;
        return;
    }
    PrivateFiles::removeStaleTemporaries(file_);
    if (auto values = readFile()) {
        values_ = *values;
        saved_ = std::move(*values);
    } else {
        usable_ = false;  // never overwrite a store we couldn't read
    }
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The directory is watched rather than the file, because an inotify watch follows the inode
    // and would be left on the old file once a rename replaced it.
    if (inotify_ < 0 || stopEvent_ < 0 ||
        ::inotify_add_watch(inotify_, file_.parent_path().c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        hostLog().warn("Changes to the cloud key-value store by other programs won't be noticed (inotify unavailable)");
        return;
    }
    watcher_ = std::thread([this] { watch(); });
}

FileCloudKeyValueStore::~FileCloudKeyValueStore() {
    (void)saves_.flush();  // before the watcher stops, so a change it sees finds the store whole
    // The watcher polls without a timeout, so join would wait forever without this write to wake
    // it. With no watcher started, only the descriptors are left to close.
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopEvent_, &one, sizeof one);
        watcher_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (stopEvent_ >= 0) ::close(stopEvent_);
}

std::optional<FileCloudKeyValueStore::Values> FileCloudKeyValueStore::readFile() const {
    auto contents = PrivateFiles::read(file_);
    if (!contents) {
        hostLog().error("Couldn't read the cloud key-value store: {}", contents.error().message);
        return std::nullopt;
    }
    Values values;
    // No contents is not a failure: the store starts empty and stays usable, unlike after a failed
    // read, which returns no map.
    if (!*contents) return values;
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    auto parsed = nlohmann::json::parse(**contents, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        auto kept = PrivateFiles::setAside(file_);
        hostLog().error("The cloud key-value store isn't a JSON object; starting empty{}{}",
                        kept ? " (the old file is kept beside it as " : "", kept ? kept->filename().string() + ")" : "");
        return values;
    }
    for (auto& [key, value] : parsed.items()) values[key] = value;
    return values;
}

Result<void> FileCloudKeyValueStore::writeFile() {
    // Held until saved_ is updated, so a reload can't compare the new file with the old saved_.
    // mutex_ is held just for the copy, so readers and setters don't wait for the disk.
    std::lock_guard file(fileMutex_);
    Values snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!usable_) return {};
        snapshot = values_;
    }
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : snapshot) document[key] = value;
    auto written = PrivateFiles::write(file_, document.dump(2) + "\n");
    // After a failed write saved_ stays as it was; otherwise a reload would take our unsaved edits
    // for another process's changes.
    if (written) saved_ = std::move(snapshot);
    return written;
}

Result<void> FileCloudKeyValueStore::flush() { return saves_.flush(); }

std::optional<nlohmann::json> FileCloudKeyValueStore::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return std::nullopt;
}

void FileCloudKeyValueStore::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    saves_.request();
}

void FileCloudKeyValueStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key)) saves_.request();
}

bool FileCloudKeyValueStore::synchronize() {
    std::lock_guard lock(mutex_);
    return usable_;
}

void FileCloudKeyValueStore::setOnExternalChange(ExternalChangeHandler handler) {
    std::lock_guard lock(mutex_);
    onExternalChange_ = std::move(handler);
}

void FileCloudKeyValueStore::watch() {
    const std::string name = file_.filename().string();
    // Events are read in place, hence the alignment. The size has room for at least one event with
    // the longest file name, without which read would fail.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        bool relevant = false;
        // Drains the non-blocking descriptor, so a burst of events leads to a single reload.
        for (;;) {
            ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && name == event->name) relevant = true;
                // Records vary in length: len counts the name with its padding and is added to the
                // fixed header.
                p += sizeof(inotify_event) + event->len;
            }
        }
        if (relevant) reloadAfterChange();
    }
}

void FileCloudKeyValueStore::reloadAfterChange() {
    std::vector<std::string> changed;
    ExternalChangeHandler handler;
    {
        // Our own saves write under fileMutex_ and record what they wrote, so
        // the file read here differs from saved_ only where another process
        // changed it. Those keys take the other process's values; changes of
        // ours still waiting to be saved stay.
        std::lock_guard file(fileMutex_);
        {
            std::lock_guard lock(mutex_);
            if (!usable_) return;
        }
        auto fresh = readFile();
        if (!fresh) return;
        std::set<std::string> keys;
        for (const auto& [key, _] : saved_) keys.insert(key);
        for (const auto& [key, _] : *fresh) keys.insert(key);
        std::lock_guard lock(mutex_);
        for (const auto& key : keys) {
            auto before = saved_.find(key);
            auto after = fresh->find(key);
            // With saved_ {a:1, b:2} and a file of {b:3, c:4}, a is erased, b becomes 3 and c is
            // added, and all three are reported.
            const bool same = before != saved_.end() && after != fresh->end() && before->second == after->second;
            if (same) continue;
            changed.push_back(key);
            if (after != fresh->end()) {
                values_[key] = after->second;
            } else {
                values_.erase(key);
            }
        }
        saved_ = std::move(*fresh);
        handler = onExternalChange_;
    }
    // Both locks are released by now, so the handler can call back into the store without
    // deadlock. After our own save nothing differs and it isn't called.
    if (!changed.empty() && handler) handler(changed);
}

}  // namespace vestrel
