/*
 * Checks that KeepAwake turns repeated on and off requests into single takes and releases of a
 * power hold. KeepAwake asks a PowerInhibitor for a PowerHold; a recording inhibitor counts what
 * reaches it, so the tests can compare the caller's view, isHeld, with the counts behind it. One
 * test puts a queue and a gate in between to separate a request from its completion, and the last
 * runs the logind inhibitor against a bus that can't be reached.
 */
#include "mac/keep_awake.hpp"
#include "support/platform/recording_power_inhibitor.hpp"
#include "support/wait_for.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(KeepAwake, TakesOnceReleasesOnceAndRepeatsNothing) {
    auto inhibitor = std::make_shared<RecordingPowerInhibitor>();
    KeepAwake awake(KeepAwake::kPreventUserIdleDisplaySleep, KeepAwake::kViewerConnectedReason, inhibitor);
    EXPECT_FALSE(awake.isHeld());
    // Construction alone must not ask for a hold.
    EXPECT_EQ(inhibitor->attempts(), 0);

    awake.set(true);
    awake.set(true);
    EXPECT_TRUE(awake.isHeld());
    EXPECT_EQ(inhibitor->takes(), 1);
    EXPECT_EQ(inhibitor->held(), 1);
    // Two calls to set(true) leave one entry, made of the hold type, a colon and the reason.
    EXPECT_EQ(inhibitor->reasons(),
              std::vector<std::string>{"PreventUserIdleDisplaySleep: A Vestrel viewer is connected"});

    awake.set(false);
    awake.set(false);
    EXPECT_FALSE(awake.isHeld());
    EXPECT_EQ(inhibitor->releases(), 1);
    EXPECT_EQ(inhibitor->held(), 0);
}

TEST(KeepAwake, AFailedTakeHoldsNothingAndTheNextSetTriesAgain) {
    auto inhibitor = std::make_shared<RecordingPowerInhibitor>();
    KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason, inhibitor);
    inhibitor->setFailing(true);
    awake.set(true);
    EXPECT_FALSE(awake.isHeld());
    awake.set(false);  // nothing held: nothing to release
    EXPECT_EQ(inhibitor->releases(), 0);

    inhibitor->setFailing(false);
    awake.set(true);
    EXPECT_TRUE(awake.isHeld());
    // The failed take and the one that worked; the set(false) in between made no attempt.
    EXPECT_EQ(inhibitor->attempts(), 2);
    EXPECT_EQ(inhibitor->held(), 1);
}

TEST(KeepAwake, DestroyingItReleasesTheHold) {
    auto inhibitor = std::make_shared<RecordingPowerInhibitor>();
    {
        KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason, inhibitor);
        awake.set(true);
    }
    EXPECT_EQ(inhibitor->held(), 0);
}

// Takes wait until the test opens the gate, as behind a logind slow to answer.
class GatedInhibitor final : public PowerInhibitor {
public:
    // Passes takes on to inner once the gate is open; the gate has no way to close again.
    explicit GatedInhibitor(std::shared_ptr<PowerInhibitor> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<PowerHold> take(const std::string& type, const std::string& reason) override {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting as well, so a take that arrives after open() goes
        // straight through, and a spurious wake-up doesn't let one pass.
        opened_.wait(lock, [&] { return open_; });
        return inner_->take(type, reason);
    }
    void open() {
        // open_ changes under the mutex the waiter holds while testing it, so the wake-up can't
        // fall between its test and its wait.
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::shared_ptr<PowerInhibitor> inner_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Over a queued inhibitor the caller never waits for the system; takes and
// releases happen in the order asked, a release behind an unfinished take
// included, and a take that failed is tried again at the next set.
TEST(KeepAwake, OverAQueuedInhibitorNeverWaitsAndKeepsTheOrder) {
    auto recording = std::make_shared<RecordingPowerInhibitor>();
    auto gated = std::make_shared<GatedInhibitor>(recording);
    {
        KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason,
                        queuedPowerInhibitor(gated));
        awake.set(true);  // returns although the take waits
        awake.set(false);
        awake.set(true);
        // Three requests have been made, but no take can pass the closed gate to reach the
        // recorder.
        EXPECT_EQ(recording->attempts(), 0);
        gated->open();
        // Take, release, take: two takes and one release, which leaves one hold. The work goes on
        // after set returns, so the test polls for the counts.
        ASSERT_TRUE(test::waitFor([&] { return recording->takes() == 2 && recording->releases() == 1; }));
        EXPECT_EQ(recording->held(), 1);
        EXPECT_TRUE(awake.isHeld());

        awake.set(false);
        recording->setFailing(true);
        awake.set(true);
        // The failure is known only once the queued take has run, so isHeld is polled. Failing
        // must stay on until this wait ends, or the take could still succeed.
        ASSERT_TRUE(test::waitFor([&] { return !awake.isHeld(); })) << "the failed take shows";
        recording->setFailing(false);
        awake.set(true);
        ASSERT_TRUE(test::waitFor([&] { return recording->takes() == 3; }));
        EXPECT_TRUE(awake.isHeld());
    }
    // The release may still be queued when the scope ends; recording is declared outside it and
    // lives on to count it.
    EXPECT_TRUE(test::waitFor([&] { return recording->held() == 0; })) << "going releases what it held";
}

TEST(LogindPowerInhibitor, WithoutASystemBusHoldsANoOpAndTheHostGoesOn) {
    // Point the system bus at a socket that cannot exist.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The pointer from getenv may go stale once setenv changes the variable, so the text is copied
    // first.
    std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vestrel-test/bus", 1);
    // Created after the address is changed, so that it can't pick up the real bus.
    KeepAwake awake(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason,
                    std::make_shared<LogindPowerInhibitor>());
    awake.set(true);
    // The hold counts as taken though no bus answers, so the caller sees no failure.
    EXPECT_TRUE(awake.isHeld());
    awake.set(false);
    EXPECT_FALSE(awake.isHeld());
    // A variable that was unset is removed again and not left empty, as the two differ for later
    // tests in this process.
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace vestrel
