// A change whose save failed is never lost quietly: it stays pending until a
// write works, whichever comes first of the retry 10 s later, the next change
// or a flush (the one at quit too).

#include "platform/save_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "app/log_capture.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/wait_for.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// The owner's state (a number) and a disk that refuses the next writes.
struct Owner {
    std::atomic<int> value = 0;
    std::atomic<int> saved = 0;  // what the last write that worked stored
    std::atomic<int> failuresLeft = 0;
    std::atomic<int> writes = 0;

    SaveQueue::Write writer() {
        return [this]() -> Result<void> {
            ++writes;
            if (failuresLeft > 0) {
                --failuresLeft;
                return makeError("No space left on device.");
            }
            saved = value.load();
            return {};
        };
    }
};

TEST(SaveQueue, AChangeWhoseWriteFailedIsWrittenByTheRetryTheNextChangeOrAFlush) {
    struct Case {
        const char* what;
        std::function<void(SaveQueue&, ManualScheduler&, Owner&)> thenWrite;  // after the failure
    };
    const Case cases[] = {
        {"10 s later", [](SaveQueue&, ManualScheduler& clock, Owner& owner) {
             clock.advance(9s);
             EXPECT_EQ(owner.saved, 0) << "not before 10 s";
             clock.advance(1s);
         }},
        {"a flush", [](SaveQueue& saves, ManualScheduler&, Owner&) { EXPECT_TRUE(saves.flush()); }},
        {"the next change", [](SaveQueue& saves, ManualScheduler&, Owner& owner) {
             owner.value = 2;
             saves.request();
             EXPECT_TRUE(test::waitFor([&] { return owner.saved == 2; }));
         }},
        {"the last flush, as the store goes", [](SaveQueue&, ManualScheduler&, Owner&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        auto clock = std::make_shared<ManualScheduler>();
        Owner owner;
        {
            SaveQueue saves("app.quintar.test-save", "the test's values", owner.writer(), clock);
            owner.failuresLeft = 1;
            owner.value = 1;
            saves.request();
            // Failed, said so and set its retry (the last thing a failed write does).
            ASSERT_TRUE(test::waitFor([&] { return clock->pendingCount() == 1; }));
            EXPECT_EQ(owner.writes, 1);
            EXPECT_EQ(owner.saved, 0);
            EXPECT_EQ(log.count("Couldn't save the test's values (No space left on device.)"), 1);
            c.thenWrite(saves, *clock, owner);
        }
        EXPECT_EQ(owner.saved, owner.value.load());
        EXPECT_EQ(log.count("Couldn't save the test's values"), 1);
        EXPECT_EQ(log.count("Saved the test's values again"), 1);
        EXPECT_EQ(clock->pendingCount(), 0) << "no retry left behind";
    }
}

// A disk that stays full: one try every 10 s, one log line, and the flush at
// quit says the write failed; nothing is written once the queue is gone.
TEST(SaveQueue, WhileWritesFailItTriesEveryTenSecondsAndSaysSoOnce) {
    test::LogCapture log;
    auto clock = std::make_shared<ManualScheduler>();
    Owner owner;
    owner.failuresLeft = 1000;
    {
        SaveQueue saves("app.quintar.test-save", "the test's values", owner.writer(), clock);
        owner.value = 1;
        saves.request();
        ASSERT_TRUE(test::waitFor([&] { return clock->pendingCount() == 1; }));  // failed, retry set
        clock->advance(35s);
        EXPECT_EQ(owner.writes, 4);
        EXPECT_FALSE(saves.flush());
        EXPECT_EQ(owner.writes, 5);
    }
    const int atQuit = owner.writes;
    EXPECT_EQ(atQuit, 6) << "the queue's end tries once more";
    clock->advance(60s);
    EXPECT_EQ(owner.writes, atQuit);
    EXPECT_EQ(log.count("Couldn't save the test's values"), 1);
    EXPECT_EQ(log.count("Saved the test's values again"), 0);
}

}  // namespace
}  // namespace vestrel
