#include "connection/key_ring.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "app/log_capture.hpp"
#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"
#include "connection/quin_crypto.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/platform/memory_keychain.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
constexpr auto sync = KeychainScope::synchronizable;

struct Fixture {
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    MemoryCloudKeyValueStore cloud;
    TrustStore store{keychain, defaults, cloud};
    Date now = dateFromReferenceSeconds(800000000);
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();  // times the save retries
    std::unique_ptr<KeyRing> ring;

    explicit Fixture(bool trustsAccount = true) {
        ring = std::make_unique<KeyRing>(store, trustsAccount, [this] { return now; }, scheduler);
    }
    static PeerInfo device(const char* id, const char* name = "Ana's iPhone") {
        return PeerInfo{*Uuid::parse(id), name, DevicePlatform::iPhone, std::nullopt, std::nullopt, "1.0"};
    }
};

const char* phoneID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const char* padID = "11111111-2222-3333-4444-555555555555";

TEST(KeyRing, LooksUpAccountAndIssuedKeys) {
    Fixture f;
    const auto phone = Fixture::device(phoneID);
    const std::string accountID = f.ring->currentAccountKeyID();
    ASSERT_TRUE(QuinCrypto::isKeyID(accountID));
    EXPECT_TRUE(f.ring->key(accountID, phone).has_value());

    auto issued = f.ring->issueKey(phone);
    ASSERT_TRUE(issued);
    auto found = f.ring->key(issued->keyID, phone);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(*found == issued->key);
    // An issued key opens a channel only for the device it was issued to.
    EXPECT_FALSE(f.ring->key(issued->keyID, Fixture::device(padID)).has_value());

    f.ring->setTrustsAccount(false);
    EXPECT_FALSE(f.ring->key(accountID, phone).has_value());
    EXPECT_TRUE(f.ring->key(issued->keyID, phone).has_value());
}

TEST(KeyRing, MissesReloadAtMostOnceEveryFiveSeconds) {
    Fixture f;
    int changes = 0;
    f.ring->onAccountKeyChange = [&] { ++changes; };
    const auto phone = Fixture::device(phoneID);
    const std::string oldID = f.ring->currentAccountKeyID();

    EXPECT_FALSE(f.ring->key("000000000000000000000000", phone).has_value());  // first miss reloads
    EXPECT_EQ(changes, 0);                                                     // same key: no change
    // The owner's other device replaces the account key.
    const auto newKey = SymmetricKey::random();
    f.keychain.setItem(TrustStore::service, "account-key", sync, newKey.copyBytes());
    const std::string newID = QuinCrypto::keyID(newKey);

    f.now += 3s;
    f.keychain.clearCalls();
    EXPECT_FALSE(f.ring->key(newID, phone).has_value());
    EXPECT_TRUE(f.keychain.calls().empty());
    f.now += 3s;  // 6 s after the last reload
    EXPECT_TRUE(f.ring->key(newID, phone).has_value());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.ring->currentAccountKeyID(), newID);
    EXPECT_TRUE(f.ring->key(oldID, phone).has_value());  // still accepted until the host quits
}

TEST(KeyRing, IssuingReplacesTheDevicesKeyAndPersists) {
    Fixture f;
    const auto phone = Fixture::device(phoneID);
    auto first = f.ring->issueKey(phone).value();
    auto second = f.ring->issueKey(Fixture::device(phoneID, "Ana's new iPhone")).value();
    auto pad = f.ring->issueKey(Fixture::device(padID, "iPad")).value();
    const auto issued = f.ring->issued();
    ASSERT_EQ(issued.size(), 2u);
    EXPECT_EQ(issued[0].keyID, second.keyID);
    EXPECT_EQ(issued[0].deviceName, "Ana's new iPhone");
    EXPECT_FALSE(issued[0].lastUsed.has_value());
    EXPECT_FALSE(f.ring->key(first.keyID, phone).has_value());
    EXPECT_EQ(f.store.loadIssuedKeys(), issued);

    f.now += 60s;
    f.ring->markUsed(second.keyID);
    ASSERT_TRUE(f.ring->flush().ok());
    EXPECT_EQ(f.store.loadIssuedKeys()[0].lastUsed, f.now);

    // A new key ring reads the stored list back.
    KeyRing reloaded(f.store, true, [&] { return f.now; }, std::make_shared<ManualScheduler>());
    EXPECT_EQ(reloaded.issued(), f.ring->issued());
    EXPECT_TRUE(reloaded.key(pad.keyID, Fixture::device(padID)).has_value());
}

TEST(KeyRing, AKeyThatCantBeStoredIsNotIssuedAndTheEarlierKeyStillWorks) {
    Fixture f;
    const auto phone = Fixture::device(phoneID);
    const auto earlier = f.ring->issueKey(phone).value();
    const auto before = f.ring->issued();

    test::LogCapture log(wireLog());
    f.keychain.forceStatus(KeychainScope::deviceOnly, KeychainStatus::ioError);
    EXPECT_FALSE(f.ring->issueKey(Fixture::device(phoneID, "Ana's\nnew iPhone")));
    EXPECT_EQ(f.ring->issued(), before);
    // Why, at error level, with the device's name escaped.
    EXPECT_EQ(log.count("error: Pairing Ana's\\nnew iPhone failed: its key couldn't be stored."), 1);
    EXPECT_TRUE(f.ring->key(earlier.keyID, phone).has_value());

    // Once the keychain works again, nothing lost: the stored list is the one before.
    f.keychain.forceStatus(KeychainScope::deviceOnly, std::nullopt);
    EXPECT_EQ(f.store.loadIssuedKeys(), before);
}

TEST(KeyRing, OnlyAReplacedAccountKeyIsLoggedAsAChange) {
    const std::string changedLine = "The account key changed; advertising the new one";
    test::LogCapture log(wireLog());
    Fixture f;  // the key made at start is no change
    EXPECT_EQ(log.count(changedLine), 0);
    f.ring->reloadAccountKey();
    EXPECT_EQ(log.count(changedLine), 0);

    // Nor is the first key found when none could be read at start; it is still advertised.
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    MemoryCloudKeyValueStore cloud;
    TrustStore store{keychain, defaults, cloud};
    keychain.forceStatus(sync, KeychainStatus::ioError);
    KeyRing ring(store, true, [] { return std::chrono::system_clock::time_point{}; },
                 std::make_shared<ManualScheduler>());
    EXPECT_TRUE(ring.currentAccountKeyID().empty());
    int changes = 0;
    ring.onAccountKeyChange = [&] { ++changes; };
    keychain.forceStatus(sync, std::nullopt);
    ring.reloadAccountKey();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log.count(changedLine), 0);

    keychain.setItem(TrustStore::service, "account-key", sync, SymmetricKey::random().copyBytes());
    ring.reloadAccountKey();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(log.count(changedLine), 1);
}

TEST(KeyRing, MarkUsedAndRemoveOfUnknownKeys) {
    Fixture f;
    ASSERT_TRUE(f.ring->issueKey(Fixture::device(phoneID)));
    f.keychain.clearCalls();
    f.ring->markUsed("ffffffffffffffffffffffff");
    ASSERT_TRUE(f.ring->flush().ok());
    EXPECT_TRUE(f.keychain.calls().empty());
    f.ring->remove("ffffffffffffffffffffffff");
    ASSERT_TRUE(f.ring->flush().ok());
    EXPECT_FALSE(f.keychain.calls().empty());  // stored even though nothing changed
    EXPECT_EQ(f.ring->issued().size(), 1u);
}

// A use recorded while the keychain can't store anything isn't lost: the
// list is stored 10 s later once it can, and the log says once that saves
// fail and once that they work again. A key that can't be issued says why.
TEST(KeyRing, AListThatFailedToSaveIsStoredAgainTenSecondsLater) {
    Fixture f;
    const auto phone = f.ring->issueKey(Fixture::device(phoneID)).value();
    test::LogCapture log;
    f.keychain.forceStatus(KeychainScope::deviceOnly, KeychainStatus::diskFull);
    auto refused = f.ring->issueKey(Fixture::device(padID, "iPad"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().systemCode, ENOSPC);
    f.now += std::chrono::hours(1);
    f.ring->markUsed(phone.keyID);
    EXPECT_FALSE(f.ring->flush());

    f.keychain.forceStatus(KeychainScope::deviceOnly, std::nullopt);
    f.scheduler->advance(9s);
    EXPECT_FALSE(f.store.loadIssuedKeys().at(0).lastUsed);
    f.scheduler->advance(1s);
    EXPECT_EQ(f.store.loadIssuedKeys().at(0).lastUsed, f.now);
    EXPECT_EQ(log.count("Couldn't save the paired devices' keys"), 1);
    EXPECT_EQ(log.count("Saved the paired devices' keys again"), 1);
}

// A keychain whose writes wait while the test holds them, as a slow disk would.
class HeldKeychain final : public Keychain {
public:
    KeychainRead copy(const std::string& service, const std::string& account, KeychainScope scope) override {
        return inner.copy(service, account, scope);
    }
    int add(const std::string& service, const std::string& account, KeychainScope scope,
            const std::vector<std::uint8_t>& data) override {
        waitWhileHeld();
        return inner.add(service, account, scope, data);
    }
    int update(const std::string& service, const std::string& account, KeychainScope scope,
               const std::vector<std::uint8_t>& data) override {
        waitWhileHeld();
        return inner.update(service, account, scope, data);
    }
    int remove(const std::string& service, const std::string& account, KeychainScope scope) override {
        waitWhileHeld();
        return inner.remove(service, account, scope);
    }
    std::vector<std::string> accounts(const std::string& service, KeychainScope scope) override {
        return inner.accounts(service, scope);
    }
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // True once a write has been waiting.
    bool waitForAHeldWrite() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return waiting_ > 0; });
    }

    MemoryKeychain inner;

private:
    void waitWhileHeld() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        --waiting_;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
};

TEST(KeyRing, UsesAndForgetsWaitForNoDiskAndAPairingWrittenMeanwhileIsKept) {
    HeldKeychain keychain;
    MemoryUserDefaults defaults;
    MemoryCloudKeyValueStore cloud;
    TrustStore store{keychain, defaults, cloud};
    const Date now = dateFromReferenceSeconds(800000000);
    KeyRing ring(store, true, [&] { return now; }, std::make_shared<ManualScheduler>());
    const auto phone = ring.issueKey(Fixture::device(phoneID)).value();
    const auto pad = ring.issueKey(Fixture::device(padID, "iPad")).value();

    keychain.hold(true);
    auto used = std::async(std::launch::async, [&] { ring.markUsed(pad.keyID); });
    ASSERT_EQ(used.wait_for(10s), std::future_status::ready);  // returned while the disk is held
    ASSERT_TRUE(keychain.waitForAHeldWrite());                 // its write is waiting on the save queue
    // A pairing while that write waits, and a forgotten device after it.
    auto paired = std::async(std::launch::async, [&] { return ring.issueKey(Fixture::device(padID, "New iPad")); });
    ring.remove(phone.keyID);
    EXPECT_EQ(ring.issued().size(), 1u);  // forgotten at once
    keychain.hold(false);
    const auto newPad = paired.get();
    ASSERT_TRUE(newPad);
    ASSERT_TRUE(ring.flush().ok());

    const auto stored = store.loadIssuedKeys();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].keyID, newPad->keyID);
    EXPECT_EQ(stored, ring.issued());
    KeyRing reloaded(store, true, [&] { return now; }, std::make_shared<ManualScheduler>());
    EXPECT_TRUE(reloaded.key(newPad->keyID, Fixture::device(padID)).has_value());
    EXPECT_FALSE(reloaded.key(phone.keyID, Fixture::device(phoneID)).has_value());
}

TEST(KeyRing, StoredKeysOfTheWrongSizeAreNeverUsed) {
    Fixture f;
    const auto phone = Fixture::device(phoneID);
    TrustStore::IssuedKey bad{"bbbbbbbbbbbbbbbbbbbbbbbb", Bytes(31, 1), "x", phone.deviceID,
                              DevicePlatform::iPhone, f.now, std::nullopt};
    ASSERT_TRUE(f.store.saveIssuedKeys({bad}).ok());
    KeyRing ring(f.store, true, [&] { return f.now; }, std::make_shared<ManualScheduler>());
    EXPECT_FALSE(ring.key(bad.keyID, phone).has_value());
}

// The trust store's owner closes the ring before the store goes: what was
// asked for is stored, and a ring held longer answers from memory and never
// touches the gone store (the sanitizers would catch it), whatever it is asked.
TEST(KeyRing, AClosedRingStoresWhatWasAskedThenLeavesTheStoreAlone) {
    Fixture f;
    auto store = std::make_unique<TrustStore>(f.keychain, f.defaults, f.cloud);
    auto ring = std::make_shared<KeyRing>(*store, true, [&] { return f.now; }, f.scheduler);
    const auto phone = Fixture::device(phoneID);
    const auto issued = ring->issueKey(phone).value();
    f.now += 1h;
    ring->markUsed(issued.keyID);

    ring->close();
    const auto stored = store->loadIssuedKeys();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].lastUsed, f.now);

    store.reset();
    EXPECT_TRUE(ring->key(issued.keyID, phone).has_value());
    EXPECT_FALSE(ring->key("unknown", phone).has_value()) << "a miss reloads nothing";
    ring->markUsed(issued.keyID);
    EXPECT_FALSE(ring->issueKey(Fixture::device(padID, "iPad")));
    ring->remove(issued.keyID);
    EXPECT_FALSE(ring->flush().ok());
    ring.reset();
}

// At quit the worker threads stop with jobs still waiting, and one of them
// can hold the last reference to the key ring while its save waits too. The
// waiting jobs go as the threads are joined, so the save is written through
// the trust store while the store lives, not at exit after it is gone.
TEST(KeyRingDeathTest, ASaveLeftWithADroppedJobIsWrittenBeforeTheStoreGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // a hang fails the test instead of stalling it
            {
                Fixture f;
                auto ring = std::shared_ptr<KeyRing>(std::move(f.ring));
                const auto phone = ring->issueKey(Fixture::device(phoneID)).value();
                // The threads stop first, so what follows waits for ever: the
                // save of the key's use, and a job holding the ring.
                sharedWorkerPool().stop();
                f.now += 1h;
                ring->markUsed(phone.keyID);
                SerialQueue("app.quintar.test").async([ring] {});
                ring.reset();

                stopSharedWorkerPool();
                const auto stored = f.store.loadIssuedKeys();
                if (stored.size() != 1 || stored[0].lastUsed != f.now) _exit(2);
            }
            std::exit(0);  // the pool goes at exit, after the store
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vestrel
