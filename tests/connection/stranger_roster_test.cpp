// Which connections without a channel go, and when: stepped on made-up times.

#include "connection/pairing_request_limit.hpp"
#include "connection/stranger_roster.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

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

// Who makes room for a newcomer: strangers listed oldest first, each with
// its rank, its place (the newcomer's address or another) and what reading
// what arrived for it shows.
enum class Rank { nothingYet, answered, waitingForOwner };
enum class Place { same, other };
enum class Arrived { nothingNew, hello, gone };
struct Listed {
    Rank rank;
    Place place;
    Arrived arrived = Arrived::nothingNew;
};
constexpr int turnedAway = -1;
constexpr int nobody = -2;
struct RoomCase {
    const char* name;
    StrangerRoster::Limits limits;
    std::vector<Listed> listed;
    int closed;  // the index of the stranger closed, turnedAway or nobody
};

const StrangerRoster::Limits shareOfThree{10s, 30s, 64, 3};
const StrangerRoster::Limits fourInAll{10s, 30s, 4, 8};
constexpr auto nothingYet = Rank::nothingYet;
constexpr auto answered = Rank::answered;
constexpr auto waiting = Rank::waitingForOwner;
constexpr auto same = Place::same;
constexpr auto other = Place::other;

const std::vector<RoomCase> roomCases = {
    {"at the share, one with nothing yet goes before older answered ones", shareOfThree,
     {{answered, same}, {answered, same}, {nothingYet, same}}, 2},
    {"at the share, the oldest within a rank", shareOfThree, {{nothingYet, same}, {nothingYet, same}, {nothingYet, same}}, 0},
    {"at the share, the oldest answered when none has less", shareOfThree,
     {{waiting, same}, {answered, same}, {answered, same}}, 1},
    {"at the share, only that address's strangers are taken", shareOfThree,
     {{nothingYet, other}, {answered, same}, {answered, same}, {answered, same}}, 1},
    {"at the share, all waiting for the owner: the newcomer is turned away", shareOfThree,
     {{nothingYet, other}, {waiting, same}, {waiting, same}, {waiting, same}}, turnedAway},
    {"at the share, a hello waiting unread counts as answered", shareOfThree,
     {{answered, same}, {answered, same}, {nothingYet, same, Arrived::hello}}, 0},
    {"at the share, one found gone leaves room and nobody is closed", shareOfThree,
     {{answered, same}, {answered, same}, {nothingYet, same, Arrived::gone}}, nobody},
    {"all places taken, the lowest rank from any address", fourInAll,
     {{answered, same}, {answered, other}, {nothingYet, other}, {nothingYet, same}}, 2},
    {"all places taken, the oldest answered when none has less", fourInAll,
     {{waiting, other}, {answered, other}, {answered, same}, {waiting, same}}, 1},
    {"all places taken, a hello waiting unread counts as answered", fourInAll,
     {{answered, other}, {nothingYet, other, Arrived::hello}, {answered, same}, {waiting, same}}, 0},
    {"all places taken and all waiting for the owner: the newcomer is turned away", fourInAll,
     {{waiting, other}, {waiting, other}, {waiting, same}, {waiting, same}}, turnedAway},
};

TEST(StrangerRoster, TheLowestRankThenTheOldestMakesRoomAtTheShareAndAtTheLimitAlike) {
    for (const auto& room : roomCases) {
        SCOPED_TRACE(room.name);
        StrangerRoster roster(room.limits);
        std::map<Uuid, Arrived> arrived;
        for (int n = 0; n < static_cast<int>(room.listed.size()); ++n) {
            const auto& listed = room.listed[static_cast<std::size_t>(n)];
            ASSERT_TRUE(roster.admit(id(n), listed.place == same ? home : from(10 + n), t0 + std::chrono::seconds(n)).empty());
            if (listed.rank == answered) roster.answered(id(n));
            if (listed.rank == waiting) roster.waitingForOwner(id(n), true, t0);
            arrived[id(n)] = listed.arrived;
        }
        std::set<Uuid> read;
        auto readArrived = [&](const Uuid& candidate) {
            EXPECT_TRUE(read.insert(candidate).second) << "read once per admission";
            if (arrived[candidate] == Arrived::hello) roster.answered(candidate);
            if (arrived[candidate] == Arrived::gone) roster.remove(candidate);
        };
        const Uuid newcomer = id(99);
        const auto closed = roster.admit(newcomer, home, t0 + 60s, readArrived);
        if (room.closed == turnedAway) {
            EXPECT_EQ(closed, std::vector{newcomer});
            EXPECT_FALSE(roster.contains(newcomer));
            continue;
        }
        EXPECT_TRUE(roster.contains(newcomer));
        if (room.closed == nobody) {
            EXPECT_TRUE(closed.empty());
            continue;
        }
        ASSERT_EQ(closed, std::vector{id(room.closed)});
        EXPECT_TRUE(read.count(closed[0])) << "what arrived for it was read before it was chosen";
        EXPECT_FALSE(roster.contains(closed[0]));
    }
}

TEST(StrangerRoster, AllRelayedStrangersShareOneAddresssPlaces) {
    StrangerRoster relayed;
    for (int n = 0; n < 8; ++n) relayed.admit(id(n), StrangerAddress::relayed(), t0);
    relayed.answered(id(0));
    EXPECT_EQ(relayed.admit(id(8), StrangerAddress::relayed(), t0), std::vector{id(1)});
    EXPECT_TRUE(relayed.admit(id(9), from(2), t0).empty());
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
