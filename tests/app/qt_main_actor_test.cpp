/*
 * Checks that jobs posted from another thread, timer callbacks and quit signals run on Qt's event
 * loop rather than where they started. The loop turns only while processEventsUntil pumps it, so
 * each test sets its work going first, then pumps until a condition holds and checks what the
 * callbacks recorded.
 */
#include "app/qt_main_actor.hpp"

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

#include <gtest/gtest.h>

#include "app/quit_signals.hpp"
#include "base/scheduler.hpp"
#include "model/main_actor_timer.hpp"
#include "support/qt_application.hpp"

namespace vestrel {
namespace {

// Spins Qt's event loop until `done` holds or the time runs out.
bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met during the last pass before the deadline
    // still counts as success.
    return done();
}

TEST(QtMainActor, RunsJobsPostedFromAnyThreadOnTheEventLoopInOrder) {
    test::qtApplication();
    QtMainActor main;
    std::vector<int> ran;
    std::mutex lock;
    EXPECT_TRUE(main.isCurrent());
    std::thread other([&] {
        EXPECT_FALSE(main.isCurrent());
        for (int i = 0; i < 100; ++i)
            main.post([&, i] {
                EXPECT_TRUE(main.isCurrent());
                std::lock_guard guard(lock);
                ran.push_back(i);
            });
    });
    // Joining before the loop is pumped means all 100 jobs are queued while the main thread stands
    // still. It also needs post to return without waiting for its job, or the join would never
    // end.
    other.join();
    ASSERT_TRUE(processEventsUntil([&] {
        std::lock_guard guard(lock);
        return ran.size() == 100;
    }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
}

// The application's main-actor timers: the scheduler's real time, the jobs
// on Qt's event loop.
TEST(QtMainActor, TimedJobsRunOnTheEventLoopOnceAndCancelledOnesNever) {
    test::qtApplication();
    auto main = std::make_shared<QtMainActor>();
    const MainActorTimers timers{std::make_shared<QueueScheduler>(), main};
    int once = 0, cancelled = 0, repeated = 0;
    bool offTheLoop = false;
    auto first = timers.once(std::chrono::milliseconds(20), [&] {
        offTheLoop |= !main->isCurrent();
        ++once;
    });
    auto never = timers.once(std::chrono::milliseconds(10), [&] { ++cancelled; });
    never->cancel();
    auto ticking = timers.repeating(std::chrono::milliseconds(5), [&] {
        offTheLoop |= !main->isCurrent();
        ++repeated;
    });
    // By the time the 20 ms job has run, the cancelled job's 10 ms are over too, so its count is a
    // real check.
    ASSERT_TRUE(processEventsUntil([&] { return once == 1 && repeated >= 3; }));
    ticking->cancel();
    const int ticks = repeated;
    // These 40 ms leave the cancelled 5 ms timer room for about eight more ticks, which would show
    // in the count.
    auto second = timers.once(std::chrono::milliseconds(40), [&] { ++once; });
    ASSERT_TRUE(processEventsUntil([&] { return once == 2; }));
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(repeated, ticks) << "a cancelled repeating job stops";
    EXPECT_FALSE(offTheLoop);
}

// A quit signal reaches the quit path on the main actor, not in the handler.
TEST(QuitSignals, TermIntAndHupLeadIntoTheQuitPathOnTheEventLoop) {
    test::qtApplication();
    std::vector<int> received;
    {
        QuitSignals watcher([&](int number) { received.push_back(number); });
        // The watcher has to exist by now: the default action of these signals ends the process.
        for (int number : {SIGTERM, SIGINT, SIGHUP}) ::raise(number);
        EXPECT_TRUE(received.empty()) << "nothing runs inside the signal handler";
        ASSERT_TRUE(processEventsUntil([&] { return received.size() == 3; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the default action is back once the watcher is gone";
}

}  // namespace
}  // namespace vestrel
