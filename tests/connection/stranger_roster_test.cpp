// Which connections without a channel go, and when: stepped on made-up times.

#include "connection/pairing_request_limit.hpp"
#include "connection/stranger_roster.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using namespace std::chrono_literals;

const MonotonicTime t0{};

Uuid id(int n) {
    Uuid::Bytes bytes{};
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

// 10.0.0.n
StrangerAddress from(int n) { return StrangerAddress::ipv4({10, 0, 0, static_cast<std::uint8_t>(n)}); }
const StrangerAddress home = from(1);

TEST(StrangerRoster, QuietAndHandshakeLimitsTheOwnersTimeAside) {
    StrangerRoster roster;
    roster.admit(id(1), home, t0);
    EXPECT_EQ(roster.nextDeadline(), t0 + 10s);
    EXPECT_TRUE(roster.overdue(t0 + 9999ms).empty());
    EXPECT_EQ(roster.overdue(t0 + 10s), std::vector{id(1)});  // nothing complete within 10 s

    // Each complete message buys another 10 s, but never past 30 s in all.
    StrangerRoster talker;
    talker.admit(id(2), home, t0);
    for (auto at = 5s; at < 30s; at += 5s) {
        talker.heard(id(2), t0 + at);
        EXPECT_TRUE(talker.overdue(t0 + at).empty());
    }
    EXPECT_EQ(talker.overdue(t0 + 30s), std::vector{id(2)});

    // Waiting for the owner stops both clocks; the answer starts them again.
    StrangerRoster pairing;
    pairing.admit(id(3), home, t0);
    pairing.heard(id(3), t0 + 5s);
    pairing.waitingForOwner(id(3), true, t0 + 6s);
    EXPECT_FALSE(pairing.nextDeadline());
    EXPECT_TRUE(pairing.overdue(t0 + 600s).empty());
    pairing.waitingForOwner(id(3), false, t0 + 600s);
    EXPECT_EQ(pairing.nextDeadline(), t0 + 610s);  // quiet: 10 s from the answer
    pairing.heard(id(3), t0 + 618s);
    EXPECT_EQ(pairing.nextDeadline(), t0 + 624s);  // handshake: 30 s plus the owner's 594 s

    // After the pairing result only the quiet limit is left, for the device to close.
    pairing.handshakeEnded(id(3));
    pairing.heard(id(3), t0 + 620s);
    EXPECT_EQ(pairing.nextDeadline(), t0 + 630s);
    pairing.remove(id(3));
    EXPECT_FALSE(pairing.nextDeadline());
}

TEST(StrangerRoster, AtTheLimitTheOldestNotWaitingForTheOwnerMakesRoom) {
    StrangerRoster roster({10s, 30s, 3});
    EXPECT_TRUE(roster.admit(id(1), home, t0).empty());
    EXPECT_TRUE(roster.admit(id(2), home, t0 + 1s).empty());
    EXPECT_TRUE(roster.admit(id(3), home, t0 + 2s).empty());
    roster.waitingForOwner(id(1), true, t0 + 3s);
    EXPECT_EQ(roster.admit(id(4), home, t0 + 4s), std::vector{id(2)});  // 1 is older but waits for the owner
    EXPECT_EQ(roster.admit(id(5), home, t0 + 5s), std::vector{id(3)});
    EXPECT_EQ(roster.size(), 3u);
    EXPECT_TRUE(roster.contains(id(1)));

    // Everyone waiting for the owner: the newcomer is the one turned away.
    StrangerRoster full({10s, 30s, 1});
    full.admit(id(1), home, t0);
    full.waitingForOwner(id(1), true, t0);
    EXPECT_EQ(full.admit(id(2), home, t0), std::vector{id(2)});
    EXPECT_FALSE(full.contains(id(2)));
    EXPECT_TRUE(full.contains(id(1)));
}

TEST(StrangerRoster, OneAddressHoldsEightPlacesAndMakesRoomOnlyFromItsOwnSilentOnes) {
    StrangerRoster roster;
    const auto crowd = from(2);
    roster.admit(id(1), home, t0);
    for (int n = 10; n < 18; ++n) EXPECT_TRUE(roster.admit(id(n), crowd, t0).empty());
    roster.heard(id(10), t0);  // the crowd's oldest has sent a whole message: the next oldest goes
    EXPECT_EQ(roster.admit(id(18), crowd, t0), std::vector{id(11)});
    EXPECT_EQ(roster.admit(id(19), crowd, t0), std::vector{id(12)});
    EXPECT_EQ(roster.size(), 9u);
    EXPECT_TRUE(roster.contains(id(1)));
    EXPECT_TRUE(roster.contains(id(10)));

    // Every one of the address's strangers has spoken (or waits for the owner): the newcomer is turned away.
    for (int n : {13, 14, 15, 16, 17, 18}) roster.heard(id(n), t0);
    roster.waitingForOwner(id(19), true, t0);
    EXPECT_EQ(roster.admit(id(20), crowd, t0), std::vector{id(20)});
    EXPECT_FALSE(roster.contains(id(20)));
    EXPECT_EQ(roster.size(), 9u);
    // Another address still gets in.
    EXPECT_TRUE(roster.admit(id(21), from(3), t0).empty());

    // All relayed strangers share one address's places.
    StrangerRoster relayed;
    for (int n = 0; n < 8; ++n) relayed.admit(id(n), StrangerAddress::relayed(), t0);
    EXPECT_EQ(relayed.admit(id(8), StrangerAddress::relayed(), t0), std::vector{id(0)});
}

TEST(StrangerRoster, WhenAllPlacesAreTakenSilentStrangersGoFirstAndThoseWaitingForTheOwnerNever) {
    // 64 places over 16 addresses of 4 strangers each.
    StrangerRoster roster;
    int next = 0;
    for (int address = 0; address < 16; ++address) {
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(roster.admit(id(next++), from(10 + address), t0).empty());
    }
    // The oldest two speak, the third waits for the owner: the fourth is the oldest silent one.
    roster.heard(id(0), t0);
    roster.heard(id(1), t0);
    roster.heard(id(2), t0);
    roster.waitingForOwner(id(2), true, t0);
    EXPECT_EQ(roster.admit(id(100), from(99), t0), std::vector{id(3)});
    EXPECT_EQ(roster.size(), 64u);

    // Once every silent one has gone, the oldest that spoke goes, never the one waiting.
    for (int n = 4; n < 64; ++n) roster.heard(id(n), t0);
    roster.heard(id(100), t0);
    for (auto [newcomer, closed] : {std::pair{101, 0}, {102, 1}, {103, 4}}) {
        EXPECT_EQ(roster.admit(id(newcomer), from(99), t0), std::vector{id(closed)});
        roster.heard(id(newcomer), t0);
    }
    EXPECT_TRUE(roster.contains(id(2)));
    // A silent newcomer is the first to go for the next.
    roster.admit(id(104), from(98), t0);
    EXPECT_EQ(roster.admit(id(105), from(98), t0), std::vector{id(104)});
}

TEST(StrangerAddress, IPv6CountsByItsSlash64AndTheRelayIsOneAddress) {
    auto v6 = [](std::uint8_t network, std::uint8_t host) {
        return StrangerAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, network, 0, 0, 0, 0, 0, 0, 0, host});
    };
    EXPECT_EQ(v6(1, 1), v6(1, 2));
    EXPECT_NE(v6(1, 1), v6(2, 1));
    EXPECT_EQ(v6(1, 9).description(), "2001:db8:0:1::/64");
    // An IPv4 peer on a dual-stack socket is that IPv4 address.
    EXPECT_EQ(StrangerAddress::ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}), from(1));
    EXPECT_NE(from(1), from(2));
    EXPECT_NE(StrangerAddress::relayed(), from(0));
    EXPECT_NE(StrangerAddress::relayed(), StrangerAddress::ipv6({}));
    EXPECT_EQ(from(7).description(), "10.0.0.7");
}

TEST(PairingRequestLimit, OneAddressAsksAtMostOncePerTenSeconds) {
    PairingRequestLimit limit;
    EXPECT_TRUE(limit.mayAsk(from(2), t0));
    // A request every 700 ms is turned away; those turned away don't move the interval on.
    for (auto at = 700ms; at < 10s; at += 700ms) EXPECT_FALSE(limit.mayAsk(from(2), t0 + at)) << at.count();
    EXPECT_TRUE(limit.mayAsk(home, t0 + 1s));  // another address is free to ask
    EXPECT_TRUE(limit.mayAsk(from(2), t0 + 10s));
    EXPECT_FALSE(limit.mayAsk(from(2), t0 + 19s));
    // Addresses whose interval has run out are forgotten.
    EXPECT_TRUE(limit.mayAsk(from(3), t0 + 40s));
    EXPECT_EQ(limit.remembered(), 1u);
}

}  // namespace
}  // namespace vestrel
