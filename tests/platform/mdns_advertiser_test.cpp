// The Avahi advertiser against a real daemon (started by scripts/services/avahi
// on the loopback interface only). Skips when no daemon is reachable.

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/mdns_advertiser.hpp"
#include "support/mdns_browser.hpp"
#include "support/required_service.hpp"

namespace vestrel {
namespace {

const char* kType = "_vestreltest._tcp";

// The process id keeps runs that share one daemon from seeing each other's services.
std::string uniqueName(const char* what) { return std::string(what) + " " + std::to_string(getpid()); }

TEST(AvahiAdvertiser, PublishesRepublishesAndWithdraws) {
    if (!test::mdnsDaemonAvailable()) VESTREL_SKIP_WITHOUT_SERVICE("no mDNS daemon on the system bus (scripts/services/avahi)");
    // Browsing starts before the service is published, so its arrival is seen as it happens.
    test::MdnsBrowser browser(kType);
    auto advertiser = makeMdnsAdvertiser();
    // The empty value of "a" must reach the browser as an empty string and not disappear from the
    // record.
    MdnsService service{uniqueName("Advertiser"), kType, 40123, {{"id", "ABC"}, {"a", ""}, {"v", "1"}}};
    advertiser->publish(service);

    auto found = browser.waitFor(service.name, [](const test::BrowsedService&) { return true; });
    ASSERT_TRUE(found) << "the service was never seen by a browser";
    EXPECT_EQ(found->port, 40123);
    EXPECT_EQ(found->txt, (std::map<std::string, std::string>{{"id", "ABC"}, {"a", ""}, {"v", "1"}}));

    // A changed record is announced again under the same name.
    service.txt[0].second = "DEF";
    advertiser->publish(service);
    // The old record may still be known under this name, so the predicate passes over it until id
    // reads DEF.
    EXPECT_TRUE(browser.waitFor(service.name, [](auto& s) { return s.txt.at("id") == "DEF"; }))
        << "the changed TXT record was never seen";

    advertiser->withdraw();
    // Waits, because the removal reaches the browser through the daemon some time after withdraw.
    EXPECT_TRUE(browser.waitUntilGone(service.name));
}

TEST(AvahiAdvertiser, DestroyingWithdraws) {
    if (!test::mdnsDaemonAvailable()) VESTREL_SKIP_WITHOUT_SERVICE("no mDNS daemon on the system bus (scripts/services/avahi)");
    test::MdnsBrowser browser(kType);
    MdnsService service{uniqueName("Short-lived"), kType, 40124, {{"v", "1"}}};
    {
        // There is no withdraw call: the end of this scope destroys the advertiser, and that alone
        // must take the service away.
        auto advertiser = makeMdnsAdvertiser();
        advertiser->publish(service);
        // The service has to be seen first; otherwise its absence below would prove nothing.
        ASSERT_TRUE(browser.waitFor(service.name, [](auto&) { return true; }));
    }
    EXPECT_TRUE(browser.waitUntilGone(service.name));
}

TEST(AvahiAdvertiser, WithoutADaemonOnlyLogs) {
    // A bus address that leads nowhere: the advertiser must neither block nor throw.
    const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A copy, since setenv may invalidate what getenv returned.
    std::string restore = saved != nullptr ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vestrel-bus", 1);
    {
        // The advertiser lives and ends inside this scope, so the dead address is in force for its
        // destructor too.
        auto advertiser = makeMdnsAdvertiser();
        advertiser->publish(MdnsService{"Nobody", kType, 1, {}});
        advertiser->withdraw();
    }
    if (saved != nullptr) setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace vestrel
