// The host server's listener and announcement over real sockets: falling
// back from a taken port, IPv6, announcing a changed advertisement without
// restarting, stopping, and (when an mDNS daemon runs) what a browser sees.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/log_capture.hpp"
#include "support/host_fixture.hpp"
#include "support/mdns_browser.hpp"
#include "support/required_service.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

using Reason = Handshake::Reject::Reason;

// The host answers a hello without keys: proof that a handshake runs on this connection.
void expectHandshakeAnswers(TestViewer& viewer) {
    // The empty list is the hello's keys, so the host has nothing to look up and must answer
    // unknownKey. Getting that answer means the connection was accepted and the hello read and
    // parsed, which a bare connect would not show. An ASSERT that fails here ends this helper
    // only, not the test that called it.
    viewer.sendHandshake(Handshake{Handshake::ClientHello{1, viewer.identity, {}, Bytes(32, 9), Bytes(32, 7)}});
    auto reject = viewer.readReject();
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->reason, Reason::unknownKey);
}

// Each line of this Linux table starts with an address as 32 hex digits without colons, so ::1 is
// 31 zeros and a 1. If the file can't be opened, the first getline fails and the answer is false,
// which skips the test.
bool hasIpv6Loopback() {
    std::ifstream addresses("/proc/net/if_inet6");
    std::string line;
    while (std::getline(addresses, line)) {
        if (line.rfind("00000000000000000000000000000001", 0) == 0) return true;
    }
    return false;
}

class HostServerE2E : public HostFixture {};

TEST_F(HostServerE2E, ATakenPreferredPortFallsBackToAnyPortWithoutReportingAFailure) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, and this constructor binds and listens at once. The
    // acceptor must outlive startServer, or the port would be free again and nothing would fall
    // back.
    boost::asio::ip::tcp::acceptor squatter(io, {boost::asio::ip::address_v4::any(), 0});
    const std::uint16_t taken = squatter.local_endpoint().port();

    LogCapture log;
    startServer(advertiser, HostServerOptions{taken});
    ASSERT_NE(port, 0);
    EXPECT_NE(port, taken);
    // The log says where viewers find the host, and why not at the usual port.
    EXPECT_EQ(log.count("info: Port " + std::to_string(taken) + " is taken; listening for viewers on port " +
                        std::to_string(port) + " instead"),
              1);
    // The usual line must be absent too: the fallback line replaces it rather than adding to it.
    EXPECT_EQ(log.count("info: Listening for viewers on port"), 0);
    // The fallback shows as a second Starting. A failure state between the two, or a Ready
    // carrying the taken port, would break this exact sequence.
    EXPECT_EQ(statesUntilReady,
              (std::vector<HostServer::State>{HostServer::Starting{}, HostServer::Starting{}, HostServer::Ready{port}}));
    ASSERT_FALSE(advertiser->published().empty());
    EXPECT_EQ(advertiser->published().back().port, port) << "the announcement names the port in use";
    auto viewer = newViewer();
    ASSERT_TRUE(viewer);
    expectHandshakeAnswers(*viewer);
}

TEST_F(HostServerE2E, ListensOnIpv6LoopbackToo) {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback address";
    startServer(advertiser);
    auto viewer = TestViewer::connect(port, testViewerIdentity(), "::1");
    ASSERT_TRUE(viewer) << "couldn't connect to [::1]:" << port;
    expectHandshakeAnswers(*viewer);
}

TEST_F(HostServerE2E, AnUpdatedAdvertisementIsAnnouncedWithoutRestartingOrDroppingConnections) {
    LogCapture log;
    startServer(advertiser);
    auto viewer = newViewer();
    ASSERT_TRUE(viewer->beginPairing());
    // Waiting for the request makes sure the update below arrives while the pairing is open and
    // undecided.
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);

    auto renamed = testAdvertisement(policy->me);
    renamed.name = "Renamed Mac";
    renamed.accountKeyID = "";
    server->updateAdvertisement(renamed);
    // One announcement comes from the start and the second from the update, so a size of 2 also
    // rules out an extra one before it.
    ASSERT_TRUE(waitFor([&] { return advertiser->published().size() == 2; }));
    EXPECT_EQ(advertiser->published().back(), renamed.service(port));
    // That no state follows can only be shown by waiting a while; a restart would report Starting
    // again.
    EXPECT_FALSE(states.wait(std::chrono::milliseconds(100))) << "the listener is not restarted";
    EXPECT_EQ(log.count("info: Listening for viewers on port " + std::to_string(port)), 1) << "said once, at start";

    // The connection that was mid-pairing carries on.
    request->decide(true);
    auto outcome = viewer->finishPairing();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->issued);
}

TEST_F(HostServerE2E, StoppingWithdrawsTheAnnouncementAndClosesHandshakesInProgress) {
    startServer(advertiser);
    auto viewer = newViewer();
    ASSERT_TRUE(viewer->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    // Checked before the stop, so that the false below means withdrawn and not never announced.
    EXPECT_TRUE(advertiser->isPublished());

    server->stopAndWait();
    // Read without polling: the withdrawal must be complete when stopAndWait returns. The viewer's
    // side and the policy are given time to notice.
    EXPECT_FALSE(advertiser->isPublished());
    EXPECT_TRUE(viewer->waitForClose());
    EXPECT_TRUE(policy->waitForAbandoned(request->requestID)) << "the owner's open request is withdrawn";
    EXPECT_TRUE(handshakesDrain());
    auto late = TestViewer::connect(port, testViewerIdentity());
    // A refused connection passes as well; one that still gets through must be closed.
    if (late) {
        EXPECT_TRUE(late->waitForClose()) << "nothing listens after stop";
    }
}

TEST_F(HostServerE2E, BrowsersFindTheServiceWithItsPortAndRecordAndSeeItsChanges) {
    if (!mdnsDaemonAvailable()) VESTREL_SKIP_WITHOUT_SERVICE("no mDNS daemon on the system bus (scripts/services/avahi)");
    // The process ID keeps this run's service apart from those of other runs on the network. The
    // name must be set before the server starts and announces it.
    policy->me.name = "Test Mac " + std::to_string(getpid());
    MdnsBrowser browser(MacAdvertisement::serviceType);
    startServer(makeMdnsAdvertiser());
    const auto announced = testAdvertisement(policy->me);

    auto found = browser.waitFor(announced.name, [&](const BrowsedService& service) { return service.port == port; });
    ASSERT_TRUE(found) << "no browser saw the service";
    EXPECT_EQ(found->txt, (std::map<std::string, std::string>{{"id", policy->me.deviceID.toString()},
                                                               {"n", announced.name},
                                                               {"k", "macMini"},
                                                               {"a", "0123456789ab"},
                                                               {"v", "1"}}));

    auto renamed = announced;
    renamed.name = announced.name + " (renamed)";
    renamed.accountKeyID = "fedcba9876543210fedcba98";
    server->updateAdvertisement(renamed);
    // A record may lack "a", and at() would throw on it, so count() is asked first. The value is
    // the first 12 of the new key ID's 24 characters.
    EXPECT_TRUE(browser.waitFor(renamed.name, [&](const BrowsedService& service) {
        return service.port == port && service.txt.count("a") && service.txt.at("a") == "fedcba987654";
    })) << "the renamed service was never seen";
    // In mDNS the name identifies the service, so a rename is a new service and the old one has to
    // be withdrawn separately.
    EXPECT_TRUE(browser.waitUntilGone(announced.name)) << "the old name is withdrawn";

    server->stopAndWait();
    EXPECT_TRUE(browser.waitUntilGone(renamed.name)) << "stopping withdraws the service";
}

}  // namespace
}  // namespace vestrel::test
