// The advertisement, the directory record and the reachable addresses.

#include <gtest/gtest.h>

#include "support/model_harness.hpp"
#include <thread>

#include "wire/base64.hpp"

namespace vestrel::test {
namespace {

// The record as the owner's other devices read it from the cloud store.
nlohmann::json publishedRecord(ModelHarness& harness) {
    // The record is base64 over JSON, stored under "mac." and the device's identifier. Missing or
    // undecodable text gives a JSON null that a test can check for, whereas broken JSON makes
    // parse throw.
    auto text = harness.cloud->string("mac." + harness.facts->device.toString());
    if (!text) return nullptr;
    auto bytes = base64Decode(*text);
    if (!bytes) return nullptr;
    return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()));
}

// Starts a model on the harness's doubles before each test, so a test begins with the first
// advertisement and record already out.
class HostModelAdvertising : public ::testing::Test {
protected:
    void SetUp() override {
        harness.facts->addresses = {"100.64.0.9"};
        harness.facts->marketingName = "Framework Laptop 13";
        model = harness.makeModel();
        // The key has to be in place before start, as the first advertisement and record already
        // carry it.
        harness.keyRing->setAccountKeyID("0123456789abcdef01234567");
        model->start();
    }

    void serverState(ServerState state) {
        // The state is handed in as the listener would report it; runMain then carries out the
        // work this leaves for the main thread.
        harness.server->onState(std::move(state));
        harness.runMain();
    }
    // The path monitor reports the same network.
    void networkUpdate() {
        // The path is the same on each call, so a new publication has to come from changed
        // addresses.
        harness.pathMonitor->deliver(NetworkPath{true, {"eth0"}, {}});
        harness.runMain();
    }

    // Declared before model and so destroyed after it, which keeps the doubles in place while the
    // fixture lets go of the model.
    ModelHarness harness;
    std::shared_ptr<HostModel> model;
};

TEST_F(HostModelAdvertising, StartAdvertisesThenPublishesTheRecord) {
    ASSERT_EQ(harness.server->startedWith.size(), 1u);
    const auto& advertisement = harness.server->startedWith[0];
    EXPECT_EQ(advertisement.deviceID, harness.facts->device);
    EXPECT_EQ(advertisement.name, "Studio Mac");
    EXPECT_EQ(advertisement.kind, MacKind::macMini);
    EXPECT_EQ(advertisement.accountKeyID, "0123456789abcdef01234567");
    EXPECT_EQ(advertisement.version, 1);

    auto record = publishedRecord(harness);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["name"], "Studio Mac");
    EXPECT_EQ(record["kind"], "macMini");
    EXPECT_EQ(record["modelIdentifier"], "Framework Laptop 13");
    EXPECT_EQ(record["osVersion"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(record["hostVersion"], "1.0");
    EXPECT_EQ(record["accountKeyID"], "0123456789abcdef01234567");
    // The listener hasn't reported a port yet, so there is no address to publish although the
    // facts hold one.
    EXPECT_EQ(record["addresses"], nlohmann::json::array());
    // Without a wake address or a relay the keys are left out, not written as null.
    EXPECT_FALSE(record.contains("wakeAddress"));
    EXPECT_FALSE(record.contains("relay"));
}

TEST_F(HostModelAdvertising, AddressesFollowTheListenerAndPublishOnlyOnChange) {
    // The start has already synchronized, so publications are counted from here.
    const int atStart = harness.cloud->synchronizeCount();
    serverState(ServerStarting{});
    EXPECT_EQ(harness.cloud->synchronizeCount(), atStart);  // never ready: no change, nothing published

    serverState(ServerReady{51515});
    // The address from the facts joined with the port the listener reported.
    EXPECT_EQ(model->addresses(), std::vector<std::string>{"100.64.0.9:51515"});
    EXPECT_EQ(harness.cloud->synchronizeCount(), atStart + 1);
    EXPECT_EQ(publishedRecord(harness)["addresses"], nlohmann::json::array({"100.64.0.9:51515"}));

    networkUpdate();  // every network update reads the addresses again
    EXPECT_EQ(harness.cloud->synchronizeCount(), atStart + 1);

    harness.facts->addresses = {"100.64.0.9", "[2001:db8::1]"};
    networkUpdate();
    EXPECT_EQ(harness.cloud->synchronizeCount(), atStart + 2);

    serverState(ServerFailed{"The network went away"});
    // Without a listener the list is emptied, and that is a change to publish as well, or the
    // store would keep the old address and port.
    EXPECT_TRUE(model->addresses().empty());
    EXPECT_EQ(harness.cloud->synchronizeCount(), atStart + 3);
    EXPECT_EQ(publishedRecord(harness)["addresses"], nlohmann::json::array());
}

TEST_F(HostModelAdvertising, AccountKeyChangeReadvertisesAndRepublishes) {
    const int atStart = harness.cloud->synchronizeCount();
    harness.keyRing->setAccountKeyID("fedcba9876543210fedcba98");
    // The change is reported from another thread. join makes sure the report is over before the
    // check, so the empty updatedWith shows that the work waits for the main thread.
    std::thread reload([&] { harness.keyRing->fireAccountKeyChange(); });
    reload.join();
    EXPECT_TRUE(harness.server->updatedWith.empty());
    harness.runMain();
    ASSERT_EQ(harness.server->updatedWith.size(), 1u);
    EXPECT_EQ(harness.server->updatedWith[0].accountKeyID, "fedcba9876543210fedcba98");
    EXPECT_EQ(harness.cloud->synchronizeCount(), atStart + 1);
    EXPECT_EQ(publishedRecord(harness)["accountKeyID"], "fedcba9876543210fedcba98");
}

TEST_F(HostModelAdvertising, RecordCarriesTheRelayLinkWithItsKey) {
    // The part after # is the key: it is taken off the URL and published in a field of its own.
    model->setRelayURL("wss://relay.example.net/#secret");
    harness.keyRing->fireAccountKeyChange();  // publishes the record again
    harness.runMain();
    auto relay = publishedRecord(harness)["relay"];
    EXPECT_EQ(relay["url"], "wss://relay.example.net/");
    EXPECT_EQ(relay["room"], "room-1");
    EXPECT_EQ(relay["key"], "secret");
}

TEST(HostModelStart, EveryCallbackIsInPlaceBeforeTheListenerStarts) {
    ModelHarness harness;
    std::vector<std::string> journal;
    // Both doubles write to one list, so the order of calls across the two can be seen.
    harness.server->journal = &journal;
    harness.agentHost->journal = &journal;
    auto model = harness.makeModel();
    model->start();
    // The whole list is compared, so a callback that is left out or set after apply fails the
    // test. A listener started earlier could report a state or a channel with nobody there to
    // receive it.
    EXPECT_EQ(journal, (std::vector<std::string>{"policy", "onState", "onChannel", "onPaired", "onRecord", "apply",
                                                 "setAdvertisement"}));
}

}  // namespace
}  // namespace vestrel::test
