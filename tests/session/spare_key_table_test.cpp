// The spare key table stepped on a clock of the test's own: a keycode keeps
// its keysym for a second after its last use, rebinding goes least recently
// used first, a keysym that finds every keycode held waits, and the bindings
// go back once typing has been idle, or at once at quit.

#include "session/input/spare_key_table.hpp"

#include <gtest/gtest.h>

namespace vestrel::input {
namespace {

using namespace std::chrono_literals;
using Outcome = SpareKeyTable::Take::Outcome;

constexpr std::uint32_t kAlpha = 0x10003b1, kBeta = 0x10003b2, kGamma = 0x10003b3, kDelta = 0x10003b4;

struct Table {
    SpareKeyTable table{1s};
    MonotonicTime now{};
    Table() { table.setKeycodes({255, 254, 253}); }

    // Takes a key for the keysym and releases it at once: one piece typed now.
    SpareKeyTable::Take type(std::uint32_t keysym) {
        auto taken = table.take(keysym, now);
        if (taken.outcome == Outcome::granted) table.release(taken.keycode, now);
        return taken;
    }
};

TEST(SpareKeyTable, AKeycodeIsReboundLeastRecentlyUsedFirstAndNeverWithinItsHold) {
    Table t;
    struct Step {
        Duration at;  // since the start
        std::uint32_t keysym;
        Outcome outcome;
        std::uint8_t keycode;  // granted
        bool bind;
        Duration retryAt;  // wait
    };
    const Step steps[] = {
        {0ms, kAlpha, Outcome::granted, 255, true, {}},
        {100ms, kBeta, Outcome::granted, 254, true, {}},
        {200ms, kGamma, Outcome::granted, 253, true, {}},
        {900ms, kAlpha, Outcome::granted, 255, false, {}},  // bound already: typed again, held on
        {1000ms, kDelta, Outcome::wait, 0, false, 1100ms},  // α was just used: β's hold ends first
        {1100ms, kDelta, Outcome::granted, 254, true, {}},  // β's keycode, the least recently used
        {1150ms, kBeta, Outcome::wait, 0, false, 1200ms},   // β lost its key: γ's is next
        {1200ms, kBeta, Outcome::granted, 253, true, {}},
        {1300ms, kGamma, Outcome::wait, 0, false, 1900ms},  // α's, used at 900 ms, is next
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "at "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()
                                        << " ms, keysym " << std::hex << step.keysym);
        t.now = MonotonicTime{} + step.at;
        auto taken = t.type(step.keysym);
        EXPECT_EQ(taken.outcome, step.outcome);
        if (step.outcome == Outcome::granted) {
            EXPECT_EQ(taken.keycode, step.keycode);
            EXPECT_EQ(taken.bind, step.bind);
        } else {
            EXPECT_EQ(taken.retryAt, MonotonicTime{} + step.retryAt);
        }
    }
}

TEST(SpareKeyTable, AKeycodeTakenAndNotReleasedIsNeverRebound) {
    Table t;
    auto held = t.table.take(kAlpha, t.now);  // a piece of typing that takes its time
    ASSERT_EQ(held.outcome, Outcome::granted);
    t.type(kBeta);
    t.type(kGamma);
    t.now += 10s;
    EXPECT_EQ(t.type(kDelta).keycode, 254) << "a released keycode past its hold";
    EXPECT_EQ(t.type(kBeta).keycode, 253);
    auto waiting = t.type(kGamma);
    EXPECT_EQ(waiting.outcome, Outcome::wait);
    EXPECT_EQ(waiting.retryAt, t.now + 1s);
    EXPECT_EQ(t.table.idleRestoreAt(), std::nullopt) << "no idle restore while a keycode is taken";
    // Once released, its hold runs from then.
    t.table.release(held.keycode, t.now);
    EXPECT_EQ(t.table.idleRestoreAt(), t.now + 1s);
    t.now += 999ms;
    EXPECT_EQ(t.type(kGamma).outcome, Outcome::wait);
}

TEST(SpareKeyTable, BindingsGoBackOnceTypingHasBeenIdlePastTheHoldAndAllAtQuit) {
    Table t;
    EXPECT_EQ(t.table.idleRestoreAt(), std::nullopt) << "nothing bound";
    t.type(kAlpha);
    t.now += 600ms;
    t.type(kBeta);
    EXPECT_EQ(t.table.idleRestoreAt(), t.now + 1s) << "from the last use of any of them";
    t.now += 999ms;
    EXPECT_TRUE(t.table.restoreIfIdle(t.now).empty());
    t.now += 1ms;
    EXPECT_EQ(t.table.restoreIfIdle(t.now), (std::vector<std::uint8_t>{255, 254}));
    EXPECT_EQ(t.table.idleRestoreAt(), std::nullopt);
    // Learned again before the next take, in case the keyboard map changed;
    // what was ever a spare keycode is still known as one.
    EXPECT_FALSE(t.table.knowsKeycodes());
    EXPECT_TRUE(t.table.isSpare(255));
    EXPECT_FALSE(t.table.isSpare(38));
    t.table.setKeycodes({255, 254, 253, 252});
    EXPECT_EQ(t.type(kGamma).keycode, 255);
    EXPECT_EQ(t.type(kDelta).keycode, 254);

    // At quit every binding goes back whatever its hold, and nothing is granted after.
    EXPECT_EQ(t.table.restoreAllAndClose(), (std::vector<std::uint8_t>{255, 254}));
    EXPECT_EQ(t.type(kGamma).outcome, Outcome::none);
    EXPECT_TRUE(t.table.restoreAllAndClose().empty());

    // A keyboard without a spare keycode types none of them.
    SpareKeyTable full{1s};
    full.setKeycodes({});
    EXPECT_EQ(full.take(kAlpha, {}).outcome, Outcome::none);
}

}  // namespace
}  // namespace vestrel::input
