#pragma once
// What this Mac remembers to recognise its owner's devices: the account key
// (synchronizable keychain scope), the keys issued to paired devices, the
// relay room with its token (device-only scope), this Mac's device identifier
// (user defaults "quintar.deviceID") and the directory record (cloud
// key-value store). Secrets are items of service "app.quintar.trust"; every
// keychain operation walks the storage modes in order (iCloud = the
// synchronizable scope, device = the device-only scope, then the read-only
// user-defaults fallback "quintar.fallback.<account>", base64 text).
//
// One instance per process, owned by the host model and shared by the key
// ring; every operation is safe from any thread. The account key is cached
// under a lock of its own. Nothing here logs a key or a token.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/symmetric_key.hpp"
#include "connection/trust_records.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "platform/keychain.hpp"
#include "base/result.hpp"
#include "platform/user_defaults.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class TrustStore {
public:
    enum class StorageMode { iCloud, device, defaults };
    using IssuedKey = TrustRecords::IssuedKey;
    using RelayRoom = TrustRecords::RelayRoom;

    struct ReadResult {
        enum class Outcome { found, notFound, failed } outcome = Outcome::notFound;
        Bytes bytes;     // found
        int status = 0;  // failed: the first failing status
    };
    enum class AddResult { added, duplicate, failed };

    static constexpr const char* service = "app.quintar.trust";
    static constexpr const char* accountKeyAccount = "account-key";
    static constexpr const char* issuedKeysAccount = "issued-keys";
    static constexpr const char* relayRoomAccount = "relay-room";

    TrustStore(Keychain& keychain, UserDefaults& defaults, CloudKeyValueStore& cloud);

    // This Mac's identifier; made and stored when missing or unreadable.
    Uuid deviceID();
    // The account key, made and stored when none exists; none while the
    // keychain fails or the stored key isn't 32 bytes.
    std::optional<SymmetricKey> accountKey();
    void resetAccountKeyCache();
    // Empty on any failure. A stored list that can't be decoded is kept under
    // a new name of its own ("issued-keys.unreadable-<time>", the last three
    // kept) before anything can overwrite it.
    std::vector<IssuedKey> loadIssuedKeys();
    // An error when the list can't be encoded or stored.
    Result<void> saveIssuedKeys(const std::vector<IssuedKey>& keys);
    // The stored room, or a new one when none is stored (or the stored one is
    // unreadable; its bytes are kept aside like an unreadable list). A failed
    // read is an error: a room is never replaced because of it; so is a new
    // room that can't be stored.
    Result<RelayRoom> relayRoom();
    void publish(const MacDirectoryRecord& record);

    // Building blocks, public for tests.
    ReadResult read(const std::string& account, bool synchronizable);
    AddResult add(const std::string& account, const Bytes& bytes, bool synchronizable);
    // An error when no storage mode could store the bytes.
    Result<void> write(const std::string& account, const Bytes& bytes, bool synchronizable);

private:
    std::optional<SymmetricKey> acceptAccountKey(const Bytes& bytes);
    void keepUnreadable(const std::string& account, const Bytes& bytes);

    Keychain& keychain_;
    UserDefaults& defaults_;
    CloudKeyValueStore& cloud_;
    std::mutex lock_;
    std::optional<SymmetricKey> cachedAccountKey_;
};

const char* storageModeName(TrustStore::StorageMode mode);

}  // namespace vestrel
