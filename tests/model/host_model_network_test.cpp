// Network changes: the description the model compares, and the nudge that
// asks the relay to reconnect a second after a change to a usable network.

#include <gtest/gtest.h>

#include "model/network_description.hpp"
#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

// Checks how a network path becomes the text the model compares, then what the model does when
// that text changes. The fixture starts a model with a relay address, so there is a fake relay
// client whose recorded reconnects the tests read. Tests deliver paths and move the clock through
// helpers that also run the main actor, where the model's part of the work happens. path() builds
// a usable network; a default NetworkPath stands for none.
NetworkPath path(std::vector<std::string> interfaces, std::vector<std::string> gateways = {}) {
    return NetworkPath{true, std::move(interfaces), std::move(gateways)};
}

TEST(NetworkDescription, InterfacesThenGatewaysOrNothingWithoutANetwork) {
    struct Case {
        NetworkPath path;
        // Empty means no usable network. That differs from an empty text, which a usable path
        // without interfaces gives.
        std::optional<std::string> description;
    };
    // The second case drops awdl0 and llw0 and keeps eth0. The last has an interface and a
    // gateway, but the path isn't usable, so there is no description.
    const std::vector<Case> cases{
        {path({"eth0", "wlan0"}, {"192.168.1.1 dev eth0", "fe80::1 dev wlan0"}),
         "eth0 wlan0 192.168.1.1 dev eth0 fe80::1 dev wlan0"},
        {path({"awdl0", "eth0", "llw0"}), "eth0"},
        {path({}), ""},
        {NetworkPath{false, {"eth0"}, {"192.168.1.1 dev eth0"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(networkDescription(c.path), c.description);
}

class HostModelNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be stored before the model is made and started, or there would be no relay client
        // to watch.
        harness.defaults->set(HostModel::Keys::relayURL, "wss://relay.example.net/#k");
        model = harness.makeModel();
        model->start();
        harness.runMain();
        ASSERT_TRUE(harness.pathMonitor->started());
        // The cast isn't checked: it relies on the harness making only fake relay clients. Holding
        // the pointer here also keeps the client readable after the model is gone.
        client = std::static_pointer_cast<FakeRelayClient>(model->relay());
        ASSERT_TRUE(client);
    }

    // The monitor reports a path from its own queue.
    void deliver(const NetworkPath& path) {
        harness.pathMonitor->deliver(path);
        harness.runMain();
    }
    void advance(Duration by) {
        harness.scheduler->advance(by);
        harness.runMain();
    }

    ModelHarness harness;
    std::shared_ptr<HostModel> model;
    std::shared_ptr<FakeRelayClient> client;
};

TEST_F(HostModelNetwork, TheFirstUpdateOnlyRecordsTheNetwork) {
    EXPECT_FALSE(model->sawNetwork());
    deliver(path({"eth0"}));
    EXPECT_TRUE(model->sawNetwork());
    EXPECT_EQ(model->network(), "eth0");
    // Well past the one-second delay, so a nudge set by the first update would have shown.
    advance(5s);
    EXPECT_TRUE(client->reconnects.empty());
}

TEST_F(HostModelNetwork, ABurstOfChangesReconnectsOnceASecondAfterTheLast) {
    deliver(path({"eth0"}));
    deliver(path({"eth0", "wlan0"}));
    advance(500ms);
    // Starts the second anew: the change at 0 ms would have fired at 1000 ms, this one at 500 ms
    // fires at 1500 ms. The checks look at 1499 and at 1500.
    deliver(path({"wlan0"}));
    advance(999ms);
    EXPECT_TRUE(client->reconnects.empty());
    advance(1ms);
    EXPECT_EQ(client->reconnects, std::vector<std::string>{"The network changed"});
    // Shows that the replaced nudge doesn't fire late.
    advance(5s);
    EXPECT_EQ(client->reconnects.size(), 1u);
}

TEST_F(HostModelNetwork, LosingTheNetworkWaitsForItsReturn) {
    deliver(path({"eth0"}, {"192.168.1.1 dev eth0"}));
    deliver(NetworkPath{});
    EXPECT_FALSE(model->network());
    // Twice the delay: losing the network sets no nudge of its own.
    advance(2s);
    EXPECT_TRUE(client->reconnects.empty());

    // The same network as before the loss, but the model has recorded "none" in between, so this
    // counts as a change.
    deliver(path({"eth0"}, {"192.168.1.1 dev eth0"}));
    advance(1s);
    EXPECT_EQ(client->reconnects.size(), 1u);

    // The same network again changes nothing.
    deliver(path({"eth0"}, {"192.168.1.1 dev eth0"}));
    advance(2s);
    EXPECT_EQ(client->reconnects.size(), 1u);
}

TEST_F(HostModelNetwork, ANewerNudgeReplacesThePendingOne) {
    deliver(path({"eth0"}));  // the first update only records the network
    // Waking sets a nudge as well, which is still pending when the network changes 300 ms later.
    harness.sessionEvents->fireWoke();
    harness.runMain();
    advance(300ms);
    deliver(path({"wlan0"}));
    advance(999ms);
    EXPECT_TRUE(client->reconnects.empty());
    advance(1ms);
    // A single entry with the later reason: the wake's own nudge was dropped, not just delayed.
    EXPECT_EQ(client->reconnects, std::vector<std::string>{"The network changed"});
}

TEST_F(HostModelNetwork, EveryUpdateRefreshesTheAddresses) {
    // The addresses are asked for with the server's port, so the model needs to know it first.
    harness.server->onState(ServerReady{51515});
    harness.runMain();
    harness.facts->addresses = {"192.168.1.20"};
    deliver(path({"eth0"}));
    EXPECT_EQ(model->addresses(), harness.facts->reachableAddresses(51515));
    harness.facts->addresses = {"10.0.0.7"};
    deliver(path({"eth0"}));  // unchanged network, the addresses still follow
    EXPECT_EQ(model->addresses(), harness.facts->reachableAddresses(51515));
}

TEST_F(HostModelNetwork, NothingHappensOnceTheModelIsGone) {
    deliver(path({"eth0"}));
    deliver(path({"wlan0"}));  // a nudge is pending
    // Gives up the fixture's pointer while the nudge still has its full second to run.
    model.reset();
    EXPECT_TRUE(harness.pathMonitor->stopped());  // the monitor stops with the model
    deliver(path({"eth1"}));
    // Passes the time the nudge was due. Neither it nor the late path may reach the relay client.
    advance(2s);
    EXPECT_TRUE(client->reconnects.empty());
}

}  // namespace
}  // namespace vestrel::test
