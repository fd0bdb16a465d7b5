/*
 * Runs the file-backed stores in real temporary folders and checks what is on disk after
 * replacements, failed writes, crashes and changes by a second store. Modes, inode numbers and
 * folder listings serve as evidence, and opening another store on the same file shows what was
 * really saved. Time for the stores' retries passes when a ManualScheduler is advanced, while news
 * of external changes is waited for in real time. The tests for saving run one body over both JSON
 * stores through the SavingStore adapter.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_cloud_key_value_store.hpp"
#include "platform/file_user_defaults.hpp"
#include "platform/keychain.hpp"
#include "platform/private_files.hpp"
#include "app/log_capture.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/file_size_limit.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/wait_for.hpp"

namespace vestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests declare it before their stores, so the folder still exists when a store's destructor makes
// its last save.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "vestrel-stores-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        // Passing an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// lstat looks at the name itself, so a symbolic link would show its own mode and not its target's.
// The mask drops the file type: 0100600 becomes 0600. If the call fails, the zeroed struct gives
// 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// A file that can't be opened reads as an empty string.
std::string contentsOf(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names with a leading dot are listed too, so a leftover temporary shows up. The sort is needed
// because a directory iterator has no fixed order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrivateFiles, FoldersAndFilesArePrivateAndReplacedAtomically) {
    TemporaryFolder tmp;
    const auto folder = tmp.path() / "a" / "Quintar Host";
    ASSERT_TRUE(PrivateFiles::ensureDirectory(folder).ok());
    EXPECT_EQ(modeOf(folder), 0700u);
    // Loosened on purpose: ensureDirectory must also tighten a folder that already exists.
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(PrivateFiles::ensureDirectory(folder).ok());
    EXPECT_EQ(modeOf(folder), 0700u);

    const auto file = folder / "store.json";
    ASSERT_TRUE(PrivateFiles::write(file, "one").ok());
    EXPECT_EQ(modeOf(file), 0600u);
    struct stat before {};
    ::stat(file.c_str(), &before);
    ASSERT_TRUE(PrivateFiles::write(file, "two").ok());
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old, never rewritten in place
    EXPECT_EQ(modeOf(file), 0600u);
    // The first star opens the result and the second the optional inside it, which is empty for a
    // missing file.
    EXPECT_EQ(**PrivateFiles::read(file), "two");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"store.json"});

    // create never replaces a file. False is a successful answer saying that the name was taken,
    // not an error.
    EXPECT_EQ(*PrivateFiles::create(file, "three"), false);
    EXPECT_EQ(**PrivateFiles::read(file), "two");
    EXPECT_FALSE(PrivateFiles::read(folder / "missing").value().has_value());
}

TEST(PrivateFiles, NeverFollowsSymbolicLinks) {
    TemporaryFolder tmp;
    const auto target = tmp.path() / "elsewhere";
    { std::ofstream(target) << "secret of someone else"; }
    const auto link = tmp.path() / "store.json";
    fs::create_symlink(target, link);
    // A link in the file's place is an error for read, even though its target could be read.
    EXPECT_FALSE(PrivateFiles::read(link).ok());
    // Replacing swaps the link itself for a file; the link's target is untouched.
    ASSERT_TRUE(PrivateFiles::write(link, "ours").ok());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(contentsOf(target), "secret of someone else");

    const auto linkedFolder = tmp.path() / "linked";
    // By now store.json is a regular file that exists behind this link, so the failed read below
    // comes from the linked folder and not from a missing file.
    fs::create_directory_symlink(tmp.path(), linkedFolder);
    EXPECT_FALSE(PrivateFiles::ensureDirectory(linkedFolder).ok());
    EXPECT_FALSE(PrivateFiles::read(linkedFolder / "store.json").ok());
}

TEST(FileUserDefaults, KeepsValuesAcrossLaunchesButNeverTheRegisteredDefaults) {
    TemporaryFolder tmp;
    const auto file = tmp.path() / "Quintar Host" / "defaults.json";
    {
        // Nothing in this scope flushes, so the value has to be on disk by the time the destructor
        // returns.
        FileUserDefaults defaults(std::make_shared<ManualScheduler>(), file);
        defaults.registerDefaults({{"trustAccountDevices", true}});
        defaults.set("quintar.deviceID", "7C9E6679-7425-40DE-944B-E07FC1F90AE7");
        EXPECT_TRUE(defaults.boolValue("trustAccountDevices"));
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    FileUserDefaults again(std::make_shared<ManualScheduler>(), file);
    EXPECT_EQ(again.string("quintar.deviceID"), "7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    // The registered default was answered while the first store ran, but it never reached the
    // file, so a store without that registration finds nothing.
    EXPECT_FALSE(again.object("trustAccountDevices").has_value());
    again.remove("quintar.deviceID");
    // The next line opens the file while this store is still alive, so the removal must be flushed
    // first.
    ASSERT_TRUE(again.flush());
    EXPECT_FALSE(FileUserDefaults(std::make_shared<ManualScheduler>(), file).object("quintar.deviceID").has_value());
}

TEST(FileUserDefaults, SurvivesACrashBetweenWriteAndRename) {
    TemporaryFolder tmp;
    const auto folder = tmp.path() / "Quintar Host";
    const auto file = folder / "defaults.json";
    { FileUserDefaults(std::make_shared<ManualScheduler>(), file).set("relayURL", "wss://relay.example.net/#k"); }
    // What a crash after writing the temporary but before renaming it leaves behind.
    { std::ofstream(folder / ".defaults.json.tmp-3f9a0c11b2e4") << "{\"relayURL\": \"half"; }
    // Opening the store has to ignore the half-written temporary and delete it as well.
    FileUserDefaults reopened(std::make_shared<ManualScheduler>(), file);
    EXPECT_EQ(reopened.string("relayURL"), "wss://relay.example.net/#k");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.json"});
}

TEST(FileUserDefaults, KeepsAnUnreadableFileAside) {
    TemporaryFolder tmp;
    const auto folder = tmp.path() / "Quintar Host";
    fs::create_directories(folder);
    { std::ofstream(folder / "defaults.json") << "not json"; }
    FileUserDefaults defaults(std::make_shared<ManualScheduler>(), folder / "defaults.json");
    // Damaged contents count as an empty store and not as a failure to open.
    EXPECT_FALSE(defaults.object("anything").has_value());
    defaults.set("key", 1);
    ASSERT_TRUE(defaults.flush().ok());
    const auto names = namesIn(folder);
    // One file holds the new value and the other the damaged text. The plain name sorts first
    // because it is a prefix of the other.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "defaults.json");
    EXPECT_TRUE(names[1].starts_with("defaults.json.unreadable-")) << names[1];
    EXPECT_EQ(contentsOf(folder / names[1]), "not json");
}

TEST(PrivateFiles, EachFileSetAsideGetsANewNameAndTheNewestThreeStay) {
    TemporaryFolder tmp;
    const auto file = tmp.path() / "cloud-kv.json";
    // The five rounds set aside "damage 0" to "damage 4". The two oldest go, so index i below
    // holds number i + 2.
    for (int i = 0; i < 5; ++i) {
        { std::ofstream(file) << "damage " << i; }
        auto aside = PrivateFiles::setAside(file);
        ASSERT_TRUE(aside.ok()) << aside.error().message;
        EXPECT_FALSE(fs::exists(file));
        // Checked in each round, because an aside file from an early round is gone by the end.
        EXPECT_EQ(contentsOf(*aside), "damage " + std::to_string(i));
    }
    const auto names = namesIn(tmp.path());  // sorted: by the time each was set aside
    ASSERT_EQ(names.size(), 3u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(names[i].starts_with("cloud-kv.json.unreadable-")) << names[i];
        EXPECT_EQ(contentsOf(tmp.path() / names[i]), "damage " + std::to_string(i + 2));
    }
}

TEST(PrivateFiles, WhatIsntARegularFileIsMovedAsideWithoutWaitingAndCountsAsMissing) {
    TemporaryFolder tmp;
    const auto file = tmp.path() / "store.json";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
    // the test. The folder has a file inside, so removing it as an empty folder wouldn't work.
    const std::vector<Case> cases = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"folder", [&] { fs::create_directory(file); std::ofstream(file / "inside") << "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew before each call, because the call before has moved it out of the way.
        c.make();
        auto read = PrivateFiles::read(file);
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_FALSE(read->has_value());
        // symlink_status looks at the name itself, so nothing at all may be left there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        c.make();
        auto tail = PrivateFiles::readLastLines(file, 10, 1000);
        ASSERT_TRUE(tail.ok()) << tail.error().message;
        EXPECT_EQ(tail->text, "");
        c.make();
        ASSERT_TRUE(PrivateFiles::appendLine(file, "line\n").ok());
        EXPECT_EQ(contentsOf(file), "line\n");
        // Clears the name so that the next case can create its own kind of entry.
        ASSERT_TRUE(PrivateFiles::remove(file).ok());
    }
}

// A disk that fills part-way through an append: the append fails and the
// file is left byte for byte as it was, so no fragment stays for the next
// append to end; with room again the next append lands whole.
TEST(PrivateFiles, AnAppendThatFailsLeavesTheFileAsItWas) {
    struct Case {
        const char* what;
        std::string before;
        std::string afterRoomAgain;  // with `line` appended
    };
    // 218 bytes long, far more than the 10 that the limit below leaves free, so the write is cut
    // short part-way.
    const std::string line = "{\"n\":2,\"text\":\"" + std::string(200, 'x') + "\"}\n";
    const Case cases[] = {
        {"whole lines", "{\"n\":1}\n", "{\"n\":1}\n" + line},
        // A line cut off by a crash: the line feed that ends it goes with the failed append.
        {"a cut-off line", "{\"n\":1}\n{\"n\"", "{\"n\":1}\n{\"n\"\n" + line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder tmp;
        const auto file = tmp.path() / "Agent Runs.jsonl";
        ASSERT_TRUE(PrivateFiles::write(file, c.before));
        {
            // For the first case the file has 8 bytes and may grow to 18. The limit ends with this
            // scope.
            test::FileSizeLimit full(c.before.size() + 10);  // room for part of the line only
            auto appended = PrivateFiles::appendLine(file, line);
            ASSERT_FALSE(appended);
            EXPECT_NE(appended.error().message.find("Couldn't write"), std::string::npos) << appended.error().message;
            // The part of the line that did fit must have been taken back.
            EXPECT_EQ(contentsOf(file), c.before);
            EXPECT_FALSE(PrivateFiles::appendLine(file, line));
            EXPECT_EQ(contentsOf(file), c.before) << "a second failure leaves nothing either";
        }
        ASSERT_TRUE(PrivateFiles::appendLine(file, line));
        // In the second case the append first ends the fragment with a line feed, so the new line
        // starts on its own and stays readable.
        EXPECT_EQ(contentsOf(file), c.afterRoomAgain);
    }
}

TEST(FileKeychain, ItemsLiveInTheirScopeAndAnswerWithStatuses) {
    TemporaryFolder tmp;
    FileKeychain keychain(tmp.path() / "keychain");
    const std::vector<std::uint8_t> key(32, 7), other(32, 9);
    const auto device = KeychainScope::deviceOnly;
    const auto sync = KeychainScope::synchronizable;
    EXPECT_EQ(keychain.copy("app.quintar.trust", "account-key", sync).status, KeychainStatus::itemNotFound);
    // update doesn't create an item that is missing.
    EXPECT_EQ(keychain.update("app.quintar.trust", "account-key", sync, key), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.add("app.quintar.trust", "account-key", sync, key), KeychainStatus::success);
    // add doesn't overwrite: the copy below still returns the first key.
    EXPECT_EQ(keychain.add("app.quintar.trust", "account-key", sync, other), KeychainStatus::duplicateItem);
    // The scope is part of an item's identity, so the same service and account are unknown in the
    // other one.
    EXPECT_EQ(keychain.copy("app.quintar.trust", "account-key", device).status, KeychainStatus::itemNotFound);
    auto read = keychain.copy("app.quintar.trust", "account-key", sync);
    ASSERT_EQ(read.status, KeychainStatus::success);
    EXPECT_EQ(*read.data, key);
    EXPECT_EQ(keychain.update("app.quintar.trust", "account-key", sync, other), KeychainStatus::success);
    EXPECT_EQ(*keychain.copy("app.quintar.trust", "account-key", sync).data, other);

    const auto path = keychain.itemPath("app.quintar.trust", "account-key", sync);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    EXPECT_EQ(modeOf(tmp.path() / "keychain"), 0700u);

    // Names can't reach outside the keychain's folders.
    EXPECT_EQ(keychain.add("../..", "../escape", device, key), KeychainStatus::success);
    // Both names try to climb out, yet the item's parent is still the device folder itself.
    EXPECT_EQ(keychain.itemPath("../..", "../escape", device).parent_path(), tmp.path() / "keychain" / "device");
    EXPECT_EQ(keychain.remove("app.quintar.trust", "account-key", sync), KeychainStatus::success);
    // Removing twice isn't counted as a success, unlike an autostart entry that is already gone.
    EXPECT_EQ(keychain.remove("app.quintar.trust", "account-key", sync), KeychainStatus::itemNotFound);
}

// A keychain on a full disk answers a status of its own, so the owner can be
// told why a key wasn't stored, and keeps what it held.
TEST(FileKeychain, AFullDiskAnswersDiskFullAndKeepsTheItem) {
    TemporaryFolder tmp;
    FileKeychain keychain(tmp.path() / "keychain");
    const std::vector<std::uint8_t> key(32, 7), longer(4096, 9);
    const auto scope = KeychainScope::deviceOnly;
    ASSERT_EQ(keychain.add("app.quintar.trust", "issued-keys", scope, key), KeychainStatus::success);
    {
        // The new data has 4096 bytes and files may not grow past 64, so neither write can
        // complete.
        test::FileSizeLimit full(64);
        EXPECT_EQ(keychain.update("app.quintar.trust", "issued-keys", scope, longer), KeychainStatus::diskFull);
        EXPECT_EQ(keychain.add("app.quintar.trust", "other", scope, longer), KeychainStatus::diskFull);
    }
    EXPECT_EQ(*keychain.copy("app.quintar.trust", "issued-keys", scope).data, key);
    // A failed add leaves no empty or partial item behind.
    EXPECT_EQ(keychain.copy("app.quintar.trust", "other", scope).status, KeychainStatus::itemNotFound);
}

TEST(FileKeychain, TemporariesAnInterruptedWriteLeftAreRemovedBeforeTheFirstRead) {
    TemporaryFolder tmp;
    const auto folder = tmp.path() / "keychain" / "device";
    fs::create_directories(folder);
    // A kill -9 between writing a temporary and renaming it leaves a full copy of the key.
    { std::ofstream(folder / ".app.quintar.trust#issued-keys.tmp-0a1b2c3d4e5f") << "[{\"key\":\"secret\"}]"; }
    { std::ofstream(folder / "app.quintar.trust#issued-keys") << "[]"; }
    FileKeychain keychain(tmp.path() / "keychain");
    // This copy is the first access, and the folder is listed after it, so the cleanup may happen
    // at opening or at this read.
    EXPECT_EQ(keychain.copy("app.quintar.trust", "issued-keys", KeychainScope::deviceOnly).status,
              KeychainStatus::success);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"app.quintar.trust#issued-keys"});
    // The file name is the service, a # and the account, so app.quintar.trust#issued-keys is
    // listed as issued-keys.
    EXPECT_EQ(keychain.accounts("app.quintar.trust", KeychainScope::deviceOnly),
              std::vector<std::string>{"issued-keys"});
}

TEST(FileCloudKeyValueStore, ReportsChangesByAnotherProcessOnly) {
    TemporaryFolder tmp;
    const auto file = tmp.path() / "Quintar Host" / "cloud-kv.json";
    FileCloudKeyValueStore store(std::make_shared<ManualScheduler>(), file);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> notices;
    // The callback may come on another thread, so it fills notices under the mutex and wakes the
    // waiting test.
    store.setOnExternalChange([&](const std::vector<std::string>& keys) {
        std::lock_guard lock(mutex);
        notices.push_back(keys);
        changed.notify_all();
    });
    store.set("mac.7C9E6679-7425-40DE-944B-E07FC1F90AE7", "e30=");
    // The second store reads the file when it opens, so this value has to be there first.
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(modeOf(file), 0600u);

    // Another process: a second store on the same file.
    {
        FileCloudKeyValueStore other(std::make_shared<ManualScheduler>(), file);
        EXPECT_EQ(other.string("mac.7C9E6679-7425-40DE-944B-E07FC1F90AE7"), "e30=");
        // Saved at the latest when the scope ends, and that write is what the first store must
        // notice.
        other.set("relayURL", "wss://relay.example.net/#key");
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !notices.empty(); }));
    // The notice names the key that changed, although the file the other store wrote holds the
    // first key too.
    EXPECT_EQ(notices.front(), std::vector<std::string>{"relayURL"});
    EXPECT_EQ(store.string("relayURL"), "wss://relay.example.net/#key");
    // The callback needs this mutex, so it is released before more writes can cause a notice.
    lock.unlock();

    // Our own writes are no external change: the next notice is the other
    // process's write that follows ours.
    store.set("mac.7C9E6679-7425-40DE-944B-E07FC1F90AE7", "e30K");
    // Flushed before the other store opens the file, so that its marker is written on top of this
    // value and not over an older state.
    ASSERT_TRUE(store.flush());
    FileCloudKeyValueStore(std::make_shared<ManualScheduler>(), file).set("marker", "after");
    lock.lock();
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return notices.size() >= 2; }));
    // A notice about our own write would have come before the marker's and taken this place.
    EXPECT_EQ(notices[1], std::vector<std::string>{"marker"});
    EXPECT_EQ(notices.size(), 2u);
}

// Both stores keep JSON values in a file of their own and save them off the
// caller's thread.
struct SavingStore {
    std::function<std::optional<nlohmann::json>(const std::string&)> object;
    std::function<void(const std::string&, nlohmann::json)> set;
    std::function<Result<void>()> flush;
    // Shares ownership with the lambdas above. The store is destroyed, and makes its last save,
    // when the SavingStore goes.
    std::shared_ptr<void> store;
};

template <class Store>
SavingStore savingStore(const fs::path& file, std::shared_ptr<Scheduler> scheduler) {
    auto store = std::make_shared<Store>(std::move(scheduler), file);
    return {[store](const std::string& key) { return store->object(key); },
            [store](const std::string& key, nlohmann::json value) { store->set(key, std::move(value)); },
            [store] { return store->flush(); }, store};
}

struct SavingStoreCase {
    const char* name;
    const char* fileName;
    const char* logged;      // how a failed save names the store
    const char* savedAgain;  // and one that works again
    // Without a scheduler the store gets one that nobody advances, so no timed retry can run.
    SavingStore open(const fs::path& file, std::shared_ptr<Scheduler> scheduler = nullptr) const {
        return openStore(file, scheduler ? std::move(scheduler) : std::make_shared<ManualScheduler>());
    }
    // A plain function pointer to one instance of savingStore, which lets a single table hold both
    // store types.
    SavingStore (*openStore)(const fs::path&, std::shared_ptr<Scheduler>);
};

const SavingStoreCase savingStores[] = {
    {"settings", "defaults.json", "Couldn't save the settings", "Saved the settings again",
     savingStore<FileUserDefaults>},
    {"cloud", "cloud-kv.json", "Couldn't save the cloud key-value store", "Saved the cloud key-value store again",
     savingStore<FileCloudKeyValueStore>},
};

// Many quick changes: every read answers the newest value at once, and the
// file ends with the last of them.
TEST(SavingStores, ReadsAnswerFromMemoryAndTheFileEndsWithTheLastChange) {
    for (const auto& c : savingStores) {
        SCOPED_TRACE(c.name);
        TemporaryFolder tmp;
        const auto file = tmp.path() / "Quintar Host" / c.fileName;
        {
            SavingStore store = c.open(file);
            for (int i = 0; i < 200; ++i) {
                store.set("count", i);
                // Three keys take turns. The last multiple of 3 below 200 is 198, so other0 must
                // end with that.
                store.set("other" + std::to_string(i % 3), i);
                // Nothing has been flushed for this value yet, so the answer has to come from
                // memory.
                ASSERT_EQ(store.object("count"), nlohmann::json(i));
            }
            EXPECT_TRUE(store.flush());
            auto saved = nlohmann::json::parse(contentsOf(file));
            EXPECT_EQ(saved["count"], 199);
            EXPECT_EQ(saved["other0"], 198);
            store.set("count", 200);  // left to the store's end to save
        }
        // The first store is gone by now, so 200 can be found just if its destructor saved it.
        EXPECT_EQ(c.open(file).object("count"), nlohmann::json(200));
    }
}

// A save that fails (the folder replaced by a file) keeps the running value
// and stays pending: it is tried at each change, and once the folder is back
// the passing of 10 s alone saves every value, the ones that failed too. The
// log says once that saves fail and once that they work again.
TEST(SavingStores, ASaveThatFailsKeepsTheValueAndIsSavedTenSecondsAfterTheDiskIsBack) {
    for (const auto& c : savingStores) {
        SCOPED_TRACE(c.name);
        TemporaryFolder tmp;
        const auto folder = tmp.path() / "Quintar Host";
        const auto file = folder / c.fileName;
        test::LogCapture log;
        auto clock = std::make_shared<ManualScheduler>();
        SavingStore store = c.open(file, clock);
        store.set("first", 1);
        ASSERT_TRUE(store.flush());

        // A file takes the folder's name, so the store can't simply create the folder again.
        fs::rename(folder, tmp.path() / "moved");
        { std::ofstream(folder) << "in the folder's place"; }
        store.set("second", 2);
        auto failed = store.flush();
        EXPECT_FALSE(failed);
        store.set("third", 3);
        EXPECT_FALSE(store.flush());
        clock->advance(10s);  // tried again, and still failing
        EXPECT_EQ(store.object("second"), nlohmann::json(2)) << "the running value stays";
        EXPECT_EQ(store.object("third"), nlohmann::json(3));
        // Two flushes and a retry have failed by now, yet the failure is logged once.
        EXPECT_EQ(log.count(c.logged), 1);

        fs::remove(folder);
        fs::rename(tmp.path() / "moved", folder);
        // The failed retry at 10 s started a new wait. These 9 s stay just short of its end, and
        // the 1 s further down completes it.
        clock->advance(9s);
        // A fresh store reads what is on disk, whereas the running store would answer from memory.
        EXPECT_FALSE(c.open(file).object("second").has_value()) << "nothing tried before 10 s passed";
        clock->advance(1s);
        SavingStore reopened = c.open(file);
        for (const char* key : {"first", "second", "third"}) {
            EXPECT_TRUE(reopened.object(key).has_value()) << key;
        }
        EXPECT_EQ(log.count(c.logged), 1);
        EXPECT_EQ(log.count(c.savedAgain), 1);
        clock->advance(10s);
        // Another 10 s have passed, so a retry that kept renewing itself would still be pending
        // here.
        EXPECT_EQ(clock->pendingCount(), 0) << "no retry once saved";
    }
}

// A disk that fills (files may not grow) while a change is saved: the file
// keeps its earlier contents, and once there is room the store's last flush,
// at quit, saves the change.
TEST(SavingStores, AChangeThatFailedOnAFullDiskIsSavedAtQuitOnceThereIsRoom) {
    for (const auto& c : savingStores) {
        SCOPED_TRACE(c.name);
        TemporaryFolder tmp;
        const auto file = tmp.path() / "Quintar Host" / c.fileName;
        // Declared outside the store's scope, so it still records the message logged by the save
        // at the store's end.
        test::LogCapture log;
        {
            SavingStore store = c.open(file);
            store.set("first", 1);
            ASSERT_TRUE(store.flush());
            const std::string before = contentsOf(file);
            {
                // The 100 characters can't fit in 8 bytes. The limit is lifted at the end of this
                // inner scope, before the store is destroyed.
                test::FileSizeLimit full(8);
                store.set("menu", std::string(100, 'x'));
                EXPECT_FALSE(store.flush());
            }
            EXPECT_EQ(contentsOf(file), before);
            // The failed save must delete its own temporary.
            EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{c.fileName}) << "no temporary left";
        }
        // No flush succeeded after the limit was lifted, so it was the destructor that saved this
        // value.
        EXPECT_EQ(c.open(file).object("menu"), nlohmann::json(std::string(100, 'x')));
        EXPECT_EQ(log.count(c.logged), 1);
        EXPECT_EQ(log.count(c.savedAgain), 1);
    }
}

// A burst of our own changes is never taken for another process's: no
// notice, and no value goes back to an older one while saves catch up.
TEST(FileCloudKeyValueStore, OwnSavesInABurstNeverLookLikeAnotherProcess) {
    TemporaryFolder tmp;
    const auto file = tmp.path() / "Quintar Host" / "cloud-kv.json";
    FileCloudKeyValueStore store(std::make_shared<ManualScheduler>(), file);
    // Atomic because the callback may run on another thread than the test.
    std::atomic<int> notices{0};
    store.setOnExternalChange([&](const std::vector<std::string>&) { ++notices; });
    for (int i = 0; i < 300; ++i) {
        store.set("count", i);
        ASSERT_EQ(store.object("count"), nlohmann::json(i));
        // Flushes at 0, 50 and so on up to 250, so forced saves mix with those the store makes by
        // itself.
        if (i % 50 == 0) {
            ASSERT_TRUE(store.flush());
        }
    }
    ASSERT_TRUE(store.flush());
    // The watcher has seen our last write once a marker written after it is noticed.
    FileCloudKeyValueStore(std::make_shared<ManualScheduler>(), file).set("marker", 1);
    // The marker proves that the store has taken in the file as it was after our last write.
    // Checking sooner could miss a false notice still on its way.
    ASSERT_TRUE(test::waitFor([&] { return store.object("marker").has_value(); }, 5s));
    // Taking in the other store's change must not bring back an older count.
    EXPECT_EQ(store.object("count"), nlohmann::json(299));
    EXPECT_EQ(notices.load(), 1) << "only the other store's change is noticed";
}

TEST(MemoryCloudKeyValueStore, SimulatedExternalChangeNotifies) {
    MemoryCloudKeyValueStore store;
    // No lock or wait is needed: the callback must have run by the time simulateExternalChange
    // returns.
    std::vector<std::string> seen;
    store.setOnExternalChange([&](const std::vector<std::string>& keys) { seen = keys; });
    store.set("relayURL", "wss://a/#k");
    // A null value removes the key. The notice names removed and added keys alike, in sorted order
    // and not in the order given here.
    store.simulateExternalChange({{"relayURL", nullptr}, {"mac.X", "e30="}});
    EXPECT_EQ(seen, (std::vector<std::string>{"mac.X", "relayURL"}));
    EXPECT_FALSE(store.object("relayURL").has_value());
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(store.synchronizeCount(), 1);
}

}  // namespace
}  // namespace vestrel
