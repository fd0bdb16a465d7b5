// How many sessions a key and device, and all viewers together, may hold open.

#include <gtest/gtest.h>

#include <set>

#include "model/session_limits.hpp"

namespace vestrel {
namespace {

struct Opened {
    Uuid id = Uuid::random();
    std::string keyID;
    Uuid device;
};

class SessionLimitsTest : public ::testing::Test {
protected:
    Uuid openOne(const std::string& keyID, const Uuid& device) {
        auto decision = limits.admit(keyID, device, listed());
        EXPECT_EQ(decision, SessionLimits::Decision{}) << "a session within the limits is simply admitted";
        Uuid id = Uuid::random();
        limits.opened(id, keyID, device);
        return id;
    }
    std::function<bool(const Uuid&)> listed() {
        return [this](const Uuid& id) { return listedIDs.contains(id); };
    }

    SessionLimits limits;
    std::set<Uuid> listedIDs;
    Uuid ipad = Uuid::random();
    Uuid phone = Uuid::random();
};

TEST_F(SessionLimitsTest, ANinthForOneKeyAndDeviceClosesItsOldestUnlistedElseItsOldest) {
    std::vector<Uuid> ipadSessions;
    for (std::size_t i = 0; i < SessionLimits::kPerKeyAndDevice; ++i) ipadSessions.push_back(openOne("key-a", ipad));
    // The same device with another key, and the same key on another device, are other pairs.
    openOne("key-b", ipad);
    openOne("key-a", phone);

    // The oldest is listed (it streams): the next oldest goes.
    listedIDs.insert(ipadSessions[0]);
    auto decision = limits.admit("key-a", ipad, listed());
    EXPECT_TRUE(decision.admitted);
    EXPECT_EQ(decision.closeOlder, ipadSessions[1]);

    // All listed: the oldest goes.
    listedIDs.insert(ipadSessions.begin(), ipadSessions.end());
    EXPECT_EQ(limits.admit("key-a", ipad, listed()).closeOlder, ipadSessions[0]);

    // One closed to make room no longer counts, so the pair is below its share again.
    limits.closed(ipadSessions[0]);
    EXPECT_EQ(limits.admit("key-a", ipad, listed()), SessionLimits::Decision{});
}

TEST_F(SessionLimitsTest, PastTheLimitInAllANewPairIsTurnedAwayButAFullPairStillMakesItsOwnRoom) {
    // Four devices with eight sessions each fill every place.
    std::vector<Uuid> devices;
    std::vector<Uuid> first;
    for (int d = 0; d < 4; ++d) {
        devices.push_back(Uuid::random());
        for (std::size_t i = 0; i < SessionLimits::kPerKeyAndDevice; ++i) {
            Uuid id = openOne("key", devices.back());
            if (i == 0) first.push_back(id);
        }
    }
    ASSERT_EQ(limits.count(), SessionLimits::kInAll);

    EXPECT_EQ(limits.admit("key", phone, listed()), (SessionLimits::Decision{false, std::nullopt}));
    auto full = limits.admit("key", devices[2], listed());
    EXPECT_TRUE(full.admitted);
    EXPECT_EQ(full.closeOlder, first[2]);

    // A session that ended frees a place for anyone.
    limits.closed(first[0]);
    EXPECT_EQ(limits.admit("key", phone, listed()), SessionLimits::Decision{});
}

}  // namespace
}  // namespace vestrel
