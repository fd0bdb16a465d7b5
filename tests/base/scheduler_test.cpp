#include "base/scheduler.hpp"

#include <atomic>
#include <string>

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
}

TEST(QueueScheduler, CancelledJobNeverRuns) {
    SerialQueue queue("app.quintar.test");
    QueueScheduler scheduler;
    std::atomic<int> ran{0};
    auto job = scheduler.after(queue, 20ms, [&] { ran += 1; });
    scheduler.after(queue, 20ms, [&] { ran += 10; });
    queue.sync([&] { job.cancel(); });
    std::this_thread::sleep_for(100ms);
    queue.sync([] {});
    EXPECT_EQ(ran, 10);
}
