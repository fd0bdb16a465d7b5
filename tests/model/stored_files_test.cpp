// Every file the host stores, with a FIFO or a folder in its place: nothing
// waits for a writer that never comes, the damage is moved aside and logged,
// and the store starts afresh and keeps working.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "agents/agent_run_log.hpp"
#include "app/log_capture.hpp"
#include "connection/trust_store.hpp"
#include "platform/file_cloud_key_value_store.hpp"
#include "platform/file_user_defaults.hpp"
#include "platform/keychain.hpp"
#include "support/fixture_folder.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// Finds what a store moved aside: names in the same folder made of the file's own name,
// ".unreadable-" and any ending. A file set aside anywhere else is not seen.
std::vector<std::string> setAsideBeside(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(file.filename().string() + ".unreadable-")) names.push_back(name);
    }
    return names;
}

struct Stored {
    const char* name;
    // Joined to a new data folder on each run, so one store can be tried with each kind of damage.
    fs::path relative;  // below the data folder
    // Opens the store on the damaged file, reads it and writes to it.
    std::function<void(const fs::path& data, const fs::path& file)> use;
};

// The keychain paths in the table join this service and an account with a #, as in
// app.quintar.trust#account-key. They have to agree with it, or the damage would sit where no
// store looks.
const char* const trustService = TrustStore::service;

TEST(StoredFiles, AFifoOrFolderInAnyStoredFilesPlaceIsSetAsideAndTheStoreStartsAfresh) {
    const std::vector<Stored> stores = {
        {"keychain entry", fs::path("keychain") / "synchronizable" / "app.quintar.trust#account-key",
         [](const fs::path& data, const fs::path&) {
             FileKeychain keychain(data / "keychain");
             // The damaged entry reads as absent, not as an error, so the add that follows can put
             // a regular file in its place.
             EXPECT_EQ(keychain.copy(trustService, "account-key", KeychainScope::synchronizable).status,
                       KeychainStatus::itemNotFound);
             EXPECT_EQ(keychain.add(trustService, "account-key", KeychainScope::synchronizable, {1, 2}),
                       KeychainStatus::success);
         }},
        {"paired devices", fs::path("keychain") / "device" / "app.quintar.trust#issued-keys",
         [](const fs::path& data, const fs::path&) {
             FileKeychain keychain(data / "keychain");
             MemoryUserDefaults defaults;
             MemoryCloudKeyValueStore cloud;
             // The defaults and the cloud store are kept in memory, so the keychain entry is the
             // only stored file that this case touches.
             TrustStore store(keychain, defaults, cloud);
             EXPECT_TRUE(store.loadIssuedKeys().empty());
             EXPECT_TRUE(store.saveIssuedKeys({}).ok());
         }},
        {"relay room", fs::path("keychain") / "device" / "app.quintar.trust#relay-room",
         [](const fs::path& data, const fs::path&) {
             FileKeychain keychain(data / "keychain");
             MemoryUserDefaults defaults;
             MemoryCloudKeyValueStore cloud;
             TrustStore store(keychain, defaults, cloud);
             // With the stored room unreadable, a new one is made. Asking again must give the same
             // room, which shows that it was kept and not made anew for each call.
             auto room = store.relayRoom();
             ASSERT_TRUE(room.ok()) << room.error().message;
             EXPECT_EQ(*store.relayRoom(), *room);  // stored, so the same next time
         }},
        {"settings", fs::path("config") / "defaults.json",
         [](const fs::path&, const fs::path& file) {
             FileUserDefaults defaults(std::make_shared<QueueScheduler>(), file);
             // Reading comes first: the damage has to look like an empty store before anything is
             // written.
             EXPECT_FALSE(defaults.object("relayURL"));
             defaults.set("relayURL", "wss://relay.example.net/");
             EXPECT_TRUE(defaults.flush().ok());  // saves run on the store's own queue
             // A second store opened on the same file has nothing in memory, so the value can only
             // have come from disk.
             EXPECT_EQ(FileUserDefaults(std::make_shared<QueueScheduler>(), file).string("relayURL"),
                       "wss://relay.example.net/");
         }},
        {"cloud store", fs::path("cloud-kv.json"),
         [](const fs::path&, const fs::path& file) {
             FileCloudKeyValueStore cloud(std::make_shared<QueueScheduler>(), file);
             EXPECT_FALSE(cloud.object("relayURL"));
             cloud.set("relayURL", "wss://relay.example.net/");
             // Flushed before the file is opened again, so that the second store below doesn't
             // read it before the save is done.
             EXPECT_TRUE(cloud.flush().ok());
             EXPECT_EQ(FileCloudKeyValueStore(std::make_shared<QueueScheduler>(), file).string("relayURL"),
                       "wss://relay.example.net/");
         }},
        {"run log", fs::path("Agent Runs.jsonl"),
         [](const fs::path&, const fs::path& file) {
             AgentRunLog log(file);
             // An unreadable log counts as one with no runs, and the append after it must still be
             // kept.
             EXPECT_TRUE(log.recent(10).empty());
             AgentRunRecord record;
             record.id = Uuid::random();
             record.device = "Ana's iPhone";
             record.command = "Echo";
             log.append(record);
             EXPECT_EQ(log.recent(10).size(), 1u);
         }},
    };
    struct Damage {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Opening a FIFO to read normally waits until something opens it to write, so a store that
    // simply opened its path would hang the test. A folder doesn't block, but it can't be read as
    // a file.
    const std::vector<Damage> damages = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file; }},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
    };
    for (const auto& damage : damages) {
        for (const auto& stored : stores) {
            SCOPED_TRACE(std::string(stored.name) + " replaced by " + damage.what);
            // New for each pair of store and damage, so files set aside by one run are not counted
            // in the next.
            test::FixtureFolder tmp;
            const fs::path data = tmp.path() / "Quintar Host";
            const fs::path file = data / stored.relative;
            // Only the parent folders are made here. The damage takes the file's own place, and
            // neither a FIFO nor a folder can be made without its parent.
            fs::create_directories(file.parent_path());
            fs::permissions(data, fs::perms::owner_all);
            damage.make(file);

            // Begins after the damage is in place, so it catches what the store logs when it meets
            // it.
            test::LogCapture hostLines;
            stored.use(data, file);
            // symlink_status doesn't follow links, so a link to a regular file would not pass: the
            // store must have written a real file at this path.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_EQ(setAsideBeside(file).size(), 1u) << "the damage is kept beside the file";
            // Once, even where the case opens the store a second time: by then the path holds a
            // good file and there is nothing to move.
            EXPECT_EQ(hostLines.count("not a file; it is moved aside"), 1);
        }
    }
}

}  // namespace
}  // namespace vestrel
