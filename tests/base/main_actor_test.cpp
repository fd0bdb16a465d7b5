/*
 * Drives a main actor by hand: jobs wait in it until the test runs them, and a per-thread mark
 * says whether the calling thread is running such a job. The first test follows jobs from another
 * thread into the actor, the later ones the mark that the blocking-call check reads.
 */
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
    // The job posted from inside the first job counts too: one call goes on until nothing is left.
    EXPECT_EQ(main.runPending(), 2);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // A condition that already holds returns true; one that never holds returns false, so the test
    // can't hang.
    EXPECT_TRUE(main.runUntil([&] { return ran.size() == 2; }, std::chrono::milliseconds(10)));
    EXPECT_FALSE(main.runUntil([] { return false; }, std::chrono::milliseconds(10)));
}

// The mark blocking platform calls check: set while a main actor runs its
// jobs, restored after (marks nest), and on no other thread.
TEST(MainActorThreadMark, MarksOnlyTheMainActorsJobs) {
    vestrel::ManualMainActor main;
    EXPECT_FALSE(vestrel::onMainActorThread());
    bool markedInJob = false;
    // Starts as true, so the test fails if the other thread never writes it.
    bool markedElsewhere = true;
    main.post([&] {
        markedInJob = vestrel::onMainActorThread();
        std::thread other([&] { markedElsewhere = vestrel::onMainActorThread(); });
        other.join();
        {
            vestrel::MainActorThreadMark nested;
        }
        EXPECT_TRUE(vestrel::onMainActorThread()) << "a nested mark restores the outer one";
    });
    main.runPending();
    EXPECT_TRUE(markedInJob);
    EXPECT_FALSE(markedElsewhere);
    EXPECT_FALSE(vestrel::onMainActorThread());
    vestrel::assertNotOnMainActor("A call off the main actor");  // passes
}

#ifndef NDEBUG
TEST(MainActorThreadMarkDeathTest, ABlockingCallOnTheMainActorFailsTheDebugCheck) {
    // This style starts the child process afresh instead of only forking, which suits a program
    // that runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vestrel::MainActorThreadMark mark;
            vestrel::assertNotOnMainActor("A query of the X display");
        },
        "A query of the X display was called on the main actor");
}
#endif
