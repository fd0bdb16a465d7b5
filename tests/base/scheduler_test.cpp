#include "base/scheduler.hpp"
#include "support/base/manual_scheduler.hpp"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vestrel;

TEST(ManualScheduler, RunsDueJobsInOrderOnTheirQueueAndHonoursCancel) {
    SerialQueue queue("app.quintar.test");
    ManualScheduler scheduler;
    std::string ran;
    bool onQueue = true;
    auto start = scheduler.monotonicNow();
    auto wallStart = scheduler.wallNow();
    scheduler.after(queue, 2s, [&] {
        ran += "b";
        onQueue = onQueue && queue.isCurrent();
        // A job scheduled by a job runs in the same advance when it falls due.
        scheduler.after(queue, 1s, [&] { ran += "c"; });
    });
    scheduler.after(queue, 1s, [&] { ran += "a"; });
    auto cancelled = scheduler.after(queue, 1500ms, [&] { ran += "x"; });
    scheduler.after(queue, 10s, [&] { ran += "late"; });
    queue.sync([&] { cancelled.cancel(); });

    scheduler.advance(5s);
    EXPECT_EQ(ran, "abc");
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(scheduler.monotonicNow() - start, 5s);
    EXPECT_EQ(scheduler.wallNow() - wallStart, 5s);
    EXPECT_EQ(scheduler.pendingCount(), 1);
    // What the test can wait for and look at: every job scheduled, and when
    // the earliest one left falls due.
    EXPECT_EQ(scheduler.scheduledCount(), 5);
    EXPECT_EQ(scheduler.nextDue(), start + 10s);
    scheduler.advance(5s);
    EXPECT_EQ(scheduler.nextDue(), std::nullopt);
}

TEST(ManualScheduler, RepeatingJobRunsEveryIntervalUntilItCancelsItself) {
    SerialQueue queue("app.quintar.test");
    ManualScheduler scheduler;
    std::vector<long> at;  // seconds since the start, touched on the queue only
    auto start = scheduler.monotonicNow();
    ScheduledJob repeating;
    repeating = scheduler.every(queue, 1s, 2s, [&] {
        at.push_back(std::chrono::duration_cast<std::chrono::seconds>(scheduler.monotonicNow() - start).count());
        if (at.size() == 3) repeating.cancel();
    });
    scheduler.advance(4s);
    EXPECT_EQ(at, (std::vector<long>{1, 3}));
    scheduler.advance(10s);
    EXPECT_EQ(at, (std::vector<long>{1, 3, 5}));
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

// Real time: each test waits for a job scheduled after the ones it checks,
// which the queue runs only once those are due.
TEST(QueueScheduler, DelayedJobRunsOnItsQueueNotBeforeItsDelayAndCancelWins) {
    SerialQueue queue("app.quintar.test");
    QueueScheduler scheduler;
    std::atomic<int> ran{0};
    std::promise<bool> fired;
    const auto start = scheduler.monotonicNow();
    scheduler.after(queue, 30ms, [&] {
        ran += 10;
        fired.set_value(queue.isCurrent());
    });
    // Cancelled on its queue after it fell due: the cancel still wins.
    queue.sync([&] {
        auto cancelled = scheduler.after(queue, 1ms, [&] { ran += 1; });
        std::this_thread::sleep_for(5ms);  // sleeps: the job falls due while its queue is busy
        cancelled.cancel();
    });
    std::promise<void> later;
    scheduler.after(queue, 60ms, [&] { later.set_value(); });

    auto onQueue = fired.get_future();
    ASSERT_EQ(onQueue.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(onQueue.get());
    EXPECT_GE(scheduler.monotonicNow() - start, 30ms);
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran, 10);
}

TEST(QueueScheduler, RepeatingJobRepeatsUntilCancelledFromItsOwnJob) {
    SerialQueue queue("app.quintar.test");
    QueueScheduler scheduler;
    int ticks = 0;  // on the queue only
    std::promise<void> third;
    ScheduledJob repeating;
    queue.sync([&] {
        repeating = scheduler.every(queue, 1ms, 2ms, [&] {
            if (++ticks == 3) {
                repeating.cancel();
                third.set_value();
            }
        });
    });
    ASSERT_EQ(third.get_future().wait_for(10s), std::future_status::ready);
    std::promise<void> later;
    scheduler.after(queue, 20ms, [&] { later.set_value(); });  // past several more intervals
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    queue.sync([&] { EXPECT_EQ(ticks, 3); });
}

TEST(QueueScheduler, QueueMayBeDestroyedWithJobsPending) {
    QueueScheduler scheduler;
    std::promise<void> ran;
    {
        SerialQueue queue("app.quintar.short-lived");
        scheduler.after(queue, 10ms, [&] { ran.set_value(); });
    }
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}
