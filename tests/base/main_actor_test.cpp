#include "base/main_actor.hpp"
#include "support/base/manual_main_actor.hpp"

#include <thread>

#include <gtest/gtest.h>

TEST(ManualMainActor, RunsPostedJobsOnlyWhenAskedAndOnItsThread) {
    vestrel::ManualMainActor main;
    std::vector<int> ran;
    std::thread other([&] {
        EXPECT_FALSE(main.isCurrent());
        main.post([&] {
            EXPECT_TRUE(main.isCurrent());
            ran.push_back(1);
            main.post([&] { ran.push_back(2); });
        });
    });
    other.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(main.runPending(), 2);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(main.runUntil([&] { return ran.size() == 2; }, std::chrono::milliseconds(10)));
    EXPECT_FALSE(main.runUntil([] { return false; }, std::chrono::milliseconds(10)));
}
