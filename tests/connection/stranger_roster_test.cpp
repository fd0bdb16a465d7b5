// Which connections without a channel go, and when: stepped on made-up times.

#include "connection/stranger_roster.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using namespace std::chrono_literals;

const MonotonicTime t0{};

Uuid id(int n) {
    Uuid::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

TEST(StrangerRoster, QuietAndHandshakeLimitsTheOwnersTimeAside) {
    StrangerRoster roster;
    roster.admit(id(1), t0);
    EXPECT_EQ(roster.nextDeadline(), t0 + 10s);
    EXPECT_TRUE(roster.overdue(t0 + 9999ms).empty());
    EXPECT_EQ(roster.overdue(t0 + 10s), std::vector{id(1)});  // nothing complete within 10 s

    // Each complete message buys another 10 s, but never past 30 s in all.
    StrangerRoster talker;
    talker.admit(id(2), t0);
    for (auto at = 5s; at < 30s; at += 5s) {
        talker.heard(id(2), t0 + at);
        EXPECT_TRUE(talker.overdue(t0 + at).empty());
    }
    EXPECT_EQ(talker.overdue(t0 + 30s), std::vector{id(2)});

    // Waiting for the owner stops both clocks; the answer starts them again.
    StrangerRoster pairing;
    pairing.admit(id(3), t0);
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
    EXPECT_TRUE(roster.admit(id(1), t0).empty());
    EXPECT_TRUE(roster.admit(id(2), t0 + 1s).empty());
    EXPECT_TRUE(roster.admit(id(3), t0 + 2s).empty());
    roster.waitingForOwner(id(1), true, t0 + 3s);
    EXPECT_EQ(roster.admit(id(4), t0 + 4s), std::vector{id(2)});  // 1 is older but waits for the owner
    EXPECT_EQ(roster.admit(id(5), t0 + 5s), std::vector{id(3)});
    EXPECT_EQ(roster.size(), 3u);
    EXPECT_TRUE(roster.contains(id(1)));

    // Everyone waiting for the owner: the newcomer is the one turned away.
    StrangerRoster full({10s, 30s, 1});
    full.admit(id(1), t0);
    full.waitingForOwner(id(1), true, t0);
    EXPECT_EQ(full.admit(id(2), t0), std::vector{id(2)});
    EXPECT_FALSE(full.contains(id(2)));
    EXPECT_TRUE(full.contains(id(1)));
}

}  // namespace
}  // namespace vestrel
