// The model's plumbing: change signals, the weak hop to the main actor and
// timers on the main actor.

#include <gtest/gtest.h>

#include <thread>

#include "model/main_actor_hop.hpp"
#include "model/main_actor_timer.hpp"
#include "model/observation.hpp"
#include "support/base/manual_main_actor.hpp"
#include "support/base/manual_scheduler.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

enum class Key { a, b };

TEST(ChangeSignals, EachKeyTellsItsOwnSubscribersUntilTheTokenGoes) {
    ChangeSignals<Key> signals;
    std::vector<std::string> heard;
    auto first = signals.subscribe(Key::a, [&] { heard.push_back("a1"); });
    {
        // These two tokens go at the end of the block, which ends their subscriptions before the
        // next notify.
        auto second = signals.subscribe(Key::a, [&] { heard.push_back("a2"); });
        auto other = signals.subscribe(Key::b, [&] { heard.push_back("b"); });
        signals.notify(Key::a);
    }
    signals.notify(Key::a);
    signals.notify(Key::b);
    // The first notify reaches a1 and then a2, in the order they subscribed. The second reaches
    // only a1, and the one for b finds nobody.
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "a2", "a1"}));
    EXPECT_EQ(signals.subscriberCount(Key::b), 0u);
}

TEST(ChangeSignals, ACallbackMayCancelAnotherOrItself) {
    ChangeSignals<Key> signals;
    int later = 0;
    // Declared empty first, so that the callback below can refer to a subscription that doesn't
    // exist yet.
    ObservationToken second;
    ObservationToken first = signals.subscribe(Key::a, [&] {
        // Both cancels happen while notify is going through the subscribers. The second one has
        // not had its turn, so it must be skipped in this same round.
        second.cancel();
        first.cancel();
    });
    second = signals.subscribe(Key::a, [&] { ++later; });
    signals.notify(Key::a);
    signals.notify(Key::a);
    EXPECT_EQ(later, 0);
}

TEST(ChangeSignals, TokensOutliveTheSignals) {
    ObservationToken token;
    {
        ChangeSignals<Key> signals;
        token = signals.subscribe(Key::a, [] {});
    }
    // The signals are already destroyed, so a token that reached for them through a plain pointer
    // would touch freed memory.
    token.cancel();
}

struct Owner {
    std::vector<int> seen;
};

TEST(HopToMain, RunsOnTheMainActorInOrderAndNotAfterTheOwnerIsGone) {
    auto mainActor = std::make_shared<ManualMainActor>();
    auto owner = std::make_shared<Owner>();
    // The callback is handed the owner instead of capturing it, so queued work doesn't keep the
    // owner alive.
    auto report = hopToMain<int>(mainActor, std::weak_ptr<Owner>(owner), [](Owner& o, int value) {
        o.seen.push_back(value);
    });
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) report(i);
    });
    // Joined before the list is read, so there is no race, and the empty list shows that reporting
    // only queues the values.
    other.join();
    EXPECT_TRUE(owner->seen.empty());
    mainActor->runPending();
    EXPECT_EQ(owner->seen, (std::vector<int>{0, 1, 2}));

    report(3);
    owner.reset();
    // The queued job still runs and is counted; it just finds no owner to call.
    EXPECT_EQ(mainActor->runPending(), 1);
}

TEST(MainActorTimer, FiresOnTheMainActorWhenTheClockPassesItsDelay) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto mainActor = std::make_shared<ManualMainActor>();
    int once = 0;
    int ticks = 0;
    auto single = MainActorTimer::once(scheduler, mainActor, 300ms, [&] { ++once; });
    auto repeating = MainActorTimer::repeating(scheduler, mainActor, 4s, [&] { ++ticks; });

    scheduler->advance(299ms);
    mainActor->runPending();
    EXPECT_EQ(once, 0);
    scheduler->advance(1ms);
    EXPECT_EQ(once, 0);  // due, but it runs on the main actor's turn
    mainActor->runPending();
    EXPECT_EQ(once, 1);

    // 299 ms, 1 ms and 3700 ms add up to exactly 4 s, the first tick.
    scheduler->advance(3700ms);
    mainActor->runPending();
    EXPECT_EQ(ticks, 1);
    // Passes both 8 s and 12 s. The two ticks are not merged into one, so the count goes from 1 to
    // 3.
    scheduler->advance(8s);
    mainActor->runPending();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(repeating->runs(), 3);
}

TEST(MainActorTimer, CancellingOrDroppingStopsIt) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto mainActor = std::make_shared<ManualMainActor>();
    int runs = 0;
    auto cancelled = MainActorTimer::once(scheduler, mainActor, 1s, [&] { ++runs; });
    auto dropped = MainActorTimer::repeating(scheduler, mainActor, 1s, [&] { ++runs; });
    auto dueThenCancelled = MainActorTimer::once(scheduler, mainActor, 2s, [&] { ++runs; });
    cancelled->cancel();
    // Letting go of the last pointer stops the timer just as cancel does.
    dropped.reset();
    scheduler->advance(2s);
    dueThenCancelled->cancel();  // its job already waits on the main actor
    mainActor->runPending();
    EXPECT_EQ(runs, 0);
    // Stopped timers leave nothing waiting in the scheduler, not even a job that would do nothing.
    EXPECT_EQ(scheduler->pendingCount(), 0);
}

}  // namespace
}  // namespace vestrel
