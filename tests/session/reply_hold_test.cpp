// When the answers to a viewer's own requests may go: at once while it keeps
// up, one of each kind waiting while it is backed up.

#include <gtest/gtest.h>

#include "session/viewer/reply_hold.hpp"

namespace vestrel {
namespace {

using Kind = ReplyHold::Kind;
// Offers at exactly this figure go at once and one above it waits, so the tests use `limit`,
// `limit + 1` and `2 * limit` to pick a side.
constexpr int64_t limit = 600'000;

// The tag tells one reply from another when they are compared; the size is what `waitingBytes`
// adds up.
ReplyHold::Reply reply(uint8_t tag, size_t size = 3) { return ReplyHold::Reply(size, tag); }

TEST(ReplyHold, GoesAtOnceUpToTheLimitAndWaitsAboveIt) {
    ReplyHold hold;
    auto now = hold.offer(Kind::peek, reply(1), limit, limit);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, reply(1));
    EXPECT_FALSE(hold.offer(Kind::peek, reply(2), limit + 1, limit));
    EXPECT_TRUE(hold.isWaiting(Kind::peek));
    EXPECT_FALSE(hold.isWaiting(Kind::clipboard));
}

TEST(ReplyHold, OneOfEachKindWaitsAndANewerOneReplacesIt) {
    ReplyHold hold;
    EXPECT_FALSE(hold.offer(Kind::clipboard, reply(1, 100), 2 * limit, limit));
    EXPECT_FALSE(hold.offer(Kind::peek, reply(2, 10), 2 * limit, limit));
    // Tags 3 to 99 make 97 further offers of one kind; each must replace the one before, so only
    // tag 99 is left to release.
    for (uint8_t tag = 3; tag < 100; ++tag) EXPECT_FALSE(hold.offer(Kind::peek, reply(tag, 10), 2 * limit, limit));
    // 100 for the clipboard reply plus 10 for the latest peek. A hold that queued them all would
    // report far more.
    EXPECT_EQ(hold.waitingBytes(), 110u) << "however often the viewer asks, one answer of each kind waits";

    EXPECT_TRUE(hold.release(limit + 1, limit).empty()) << "nothing goes while the viewer is still backed up";
    auto released = hold.release(limit, limit);
    ASSERT_EQ(released.size(), 2u);
    // The clipboard reply began to wait first. Replacing the peek reply again and again must not
    // change the order.
    EXPECT_EQ(released[0].kind, Kind::clipboard) << "in the order they began to wait";
    EXPECT_EQ(released[0].reply, reply(1, 100));
    EXPECT_EQ(released[1].kind, Kind::peek);
    EXPECT_EQ(released[1].reply, reply(99, 10)) << "the newest answer of its kind";
    EXPECT_TRUE(hold.release(0, limit).empty()) << "each is sent once";
    EXPECT_EQ(hold.waitingBytes(), 0u);
}

TEST(ReplyHold, AnAnswerThatGoesAtOnceSupersedesTheWaitingOneOfItsKindOnly) {
    ReplyHold hold;
    EXPECT_FALSE(hold.offer(Kind::peek, reply(1), 2 * limit, limit));
    EXPECT_FALSE(hold.offer(Kind::clipboard, reply(2), 2 * limit, limit));
    // A figure of 0 sends this one straight away, and the same call has to drop the waiting peek
    // reply while leaving the clipboard one.
    EXPECT_TRUE(hold.offer(Kind::peek, reply(3), 0, limit));
    EXPECT_FALSE(hold.isWaiting(Kind::peek)) << "the older picture is never sent after the newer one";
    auto released = hold.release(0, limit);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].kind, Kind::clipboard);

    EXPECT_FALSE(hold.offer(Kind::clipboard, reply(4), 2 * limit, limit));
    hold.clear();
    EXPECT_TRUE(hold.release(0, limit).empty()) << "a session that ended sends nothing more";
}

}  // namespace
}  // namespace vestrel
