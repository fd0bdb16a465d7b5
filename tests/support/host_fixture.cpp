#include "support/host_fixture.hpp"
#include "support/wait_for.hpp"

#include <thread>

namespace vestrel::test {

PeerInfo testMacIdentity() {
    PeerInfo mac;
    mac.deviceID = Uuid::random();
    mac.name = "Test Mac";
    mac.platform = DevicePlatform::mac;
    mac.model = MacKind::macMini;
    mac.appVersion = "1.0";
    return mac;
}

MacAdvertisement testAdvertisement(const PeerInfo& mac) {
    return MacAdvertisement{mac.deviceID, mac.name, MacKind::macMini, "0123456789abcdef01234567", 1};
}

void HostFixture::SetUp() { policy = std::make_unique<TestPolicy>(testMacIdentity()); }

void HostFixture::startServer(std::shared_ptr<MdnsAdvertiser> advertiser, HostServerOptions options) {
    if (!options.scheduler) options.scheduler = scheduler;
    server = HostServer::make(std::move(advertiser), options);
    server->policy = serverPolicy();
    server->onState = [this](const HostServer::State& state) { states.push(state); };
    server->onChannel = [this](std::shared_ptr<SecureChannel> channel) { channels.push(std::move(channel)); };
    server->onPaired = [this](const PeerInfo& device) { paired.push(device); };
    server->setAdvertisement(testAdvertisement(policy->me));
    while (auto state = states.wait()) {
        statesUntilReady.push_back(*state);
        if (auto* ready = std::get_if<HostServer::Ready>(&*state)) {
            port = ready->port;
            return;
        }
    }
    FAIL() << "the server never became ready";
}

void HostFixture::TearDown() {
    if (server) server->stopAndWait();
    while (auto channel = channels.wait(std::chrono::milliseconds(0))) heldChannels.push_back(*channel);
    for (auto& channel : heldChannels) channel->framed()->close();
    // The closes run on the connections' queues: wait for them, so no
    // connection is still open (holding itself) when the test ends.
    for (auto& channel : heldChannels) channel->framed()->queue().sync([] {});
    // Then their ends reach the receivers, which may point into the test.
    for (auto& channel : heldChannels) channel->queue().sync([] {});
}

std::unique_ptr<TestViewer> HostFixture::newViewer(PeerInfo identity, const std::string& from) {
    auto viewer = TestViewer::connect(port, std::move(identity), "127.0.0.1", from);
    EXPECT_TRUE(viewer) << "couldn't connect to port " << port;
    return viewer;
}

HostFixture::Paired HostFixture::pairNewViewer() {
    // Each pairing asks from an address of its own: the host turns away a
    // second request from one address within a few seconds.
    auto viewer = newViewer(testViewerIdentity(), "127.0.0." + std::to_string(10 + pairings++ % 200));
    Paired result{viewer->identity, {}, std::nullopt};
    auto code = viewer->beginPairing();
    EXPECT_TRUE(code) << code.error().message;
    auto request = policy->waitForRequest();
    EXPECT_TRUE(request);
    if (!code || !request) return result;
    EXPECT_EQ(request->code, *code);
    request->decide(true);
    auto outcome = viewer->finishPairing();
    EXPECT_TRUE(outcome) << outcome.error().message;
    if (outcome && outcome->issued) {
        result.keyID = outcome->issued->first;
        result.key.emplace(outcome->issued->second);
    }
    return result;
}

bool HostFixture::handshakesDrain(std::chrono::milliseconds timeout) {
    return waitFor([&] { return server->runningHandshakes() == 0; }, timeout);
}

}  // namespace vestrel::test

// OpenSSL keeps per-thread state for the worker threads that run handshakes;
// those threads are still alive when the leak checker runs at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
