// Back-pressure, still-screen refinement and the once-a-second rate check,
// stepped with a clock the test moves.

#include <gtest/gtest.h>

#include "session/viewer/stream_pacing.hpp"

namespace vestrel {
namespace {

// The limit is the larger of 600,000 bytes and a twenty-fourth of the rate, and the limit itself
// still passes. 14,400,024 / 24 = 600,001 admits that many bytes, while 14,399,999 stays on the
// fixed 600,000. At 80,000,000 the division gives 3,333,333 and a fraction, so 3,333,334 is
// refused.
TEST(StreamPacing, FrameAndSoundLimits) {
    struct Case {
        int64_t bitrate;
        int64_t inFlight;
        bool encoded;
    };
    const Case cases[] = {
        {12'000'000, 600'000, true},      {12'000'000, 600'001, false},
        {14'399'999, 600'001, false},     {14'400'024, 600'001, true},  // one twenty-fourth of the rate from 14.4M up
        {24'000'000, 1'000'000, true},    {24'000'000, 1'000'001, false},
        {80'000'000, 3'333'333, true},    {80'000'000, 3'333'334, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitrate << " bit/s with " << c.inFlight << " bytes in flight");
        StreamPacing pacing;
        pacing.setTarget(c.bitrate);
        EXPECT_EQ(pacing.admitsFrame(c.inFlight), c.encoded);
        // Asking is also counting: each `admitsFrame` call adds to exactly one of the two
        // counters.
        EXPECT_EQ(pacing.counts().skipped, c.encoded ? 0 : 1);
        EXPECT_EQ(pacing.counts().encoded, c.encoded ? 1 : 0);
    }
    // Sound has one fixed limit that no target moves, and here the limit itself is already
    // refused.
    EXPECT_TRUE(StreamPacing::admitsAudio(3'999'999));
    EXPECT_FALSE(StreamPacing::admitsAudio(4'000'000));
}

TEST(StreamPacing, RateFallsAfterSkipsAndClimbsBackAfterTwoCleanSeconds) {
    StreamPacing pacing;
    pacing.setTarget(8'000'000);
    double now = 100.0;
    EXPECT_FALSE(pacing.admitsFrame(700'000));
    // The very first check needs no second of waiting. One skip since the last check cuts the rate
    // to three quarters: 8,000,000 becomes 6,000,000.
    EXPECT_EQ(pacing.rateCheck(now, true), 6'000'000);

    // No check within a second of the last one; then clean checks, but only
    // more than 2 s after the decrease does the rate grow, a tenth per check.
    EXPECT_EQ(pacing.rateCheck(now + 0.9, true), std::nullopt);
    // This check is far enough from the last one, but only 1.1 s after the decrease, so the rate
    // stays where it is.
    EXPECT_EQ(pacing.rateCheck(now + 1.1, true), std::nullopt);
    std::vector<int64_t> rates;
    // Steps of 1.1 s keep each check more than a second from the one before. The fourth increase
    // would reach 8,784,600 and is cut to the target; the two checks after it have nothing to
    // change and add no entry.
    for (double t = now + 2.2; t < now + 8; t += 1.1) {
        if (auto rate = pacing.rateCheck(t, true)) rates.push_back(*rate);
    }
    EXPECT_EQ(rates, (std::vector<int64_t>{6'600'000, 7'260'000, 7'986'000, 8'000'000}));
    EXPECT_EQ(pacing.currentBitrate(), 8'000'000);
}

// Three quarters each time gives 7,500,000, 5,625,000, 4,218,750 and 3,164,062; the fifth cut
// would be about 2,373,000 and stops at 10,000,001 / 4 = 2,500,000. The odd target shows that both
// divisions round down.
TEST(StreamPacing, RepeatedSkipsNeverGoBelowAQuarterOfTheTarget) {
    StreamPacing pacing;
    pacing.setTarget(10'000'001);
    double now = 10;
    std::vector<int64_t> rates;
    for (int check = 0; check < 8; ++check) {
        EXPECT_FALSE(pacing.admitsFrame(10'000'000));
        now += 1.01;
        rates.push_back(*pacing.rateCheck(now, true));
    }
    EXPECT_EQ(rates.front(), 7'500'000);
    EXPECT_EQ(rates.back(), 2'500'000);
    for (auto rate : rates) EXPECT_GE(rate, 10'000'001 / 4);
}

TEST(StreamPacing, NoEncoderMeansNoCheckAndSkipsAreKept) {
    StreamPacing pacing;
    pacing.setTarget(8'000'000);
    EXPECT_FALSE(pacing.admitsFrame(1'000'000));
    EXPECT_EQ(pacing.rateCheck(5, false), std::nullopt);
    EXPECT_EQ(pacing.skippedSinceCheck(), 1);
    // Only half a second after the call at 5, yet the check runs: a call without an encoder uses
    // up neither the second nor the skips.
    EXPECT_EQ(pacing.rateCheck(5.5, true), 6'000'000);
    EXPECT_EQ(pacing.skippedSinceCheck(), 0);
}

TEST(StreamPacing, AStillFrameIsRefinedFourTimesAQuarterSecondApart) {
    StreamPacing pacing;
    pacing.frameArrived(50.0);
    std::vector<double> due;
    // At steps of 0.12 s the first time past 0.25 s is 50.36, then about 50.72, 51.08 and 51.44.
    // The loop runs on to 53 to show that no fifth refinement comes.
    for (double t = 50.0; t < 53.0; t += 0.12) {
        if (pacing.refinementDue(t)) due.push_back(t);
    }
    ASSERT_EQ(due.size(), 4u);
    EXPECT_GT(due[0] - 50.0, 0.25);
    for (size_t i = 1; i < due.size(); ++i) EXPECT_GT(due[i] - due[i - 1], 0.25);

    // A new frame starts the count again; forgetting it stops the refinements.
    pacing.frameArrived(60.0);
    EXPECT_TRUE(pacing.refinementDue(60.3));
    pacing.forgetFrame();
    EXPECT_FALSE(pacing.refinementDue(61.0));
}

TEST(StreamPacing, ReportsEveryFiveSecondsWhileASourceRuns) {
    StreamPacing pacing;
    pacing.setTarget(8'000'000);
    pacing.frameArrived(1);
    EXPECT_TRUE(pacing.admitsFrame(0));
    pacing.frameArrived(2);
    EXPECT_FALSE(pacing.admitsFrame(1'000'000));
    // With no source running nothing is reported, and the counts must survive for the next call.
    EXPECT_EQ(pacing.reportDue(6, false), std::nullopt);
    auto counts = pacing.reportDue(6, true);
    ASSERT_TRUE(counts.has_value());
    // Two frames arrived, one was encoded and one skipped. Handing the counts out also resets
    // them, as the next line checks.
    EXPECT_EQ(*counts, (StreamPacing::Counts{2, 1, 1}));
    EXPECT_EQ(pacing.counts(), StreamPacing::Counts{});
    // Measured from the report at 6: 4.9 s is too early, 5.1 s is enough.
    EXPECT_EQ(pacing.reportDue(10.9, true), std::nullopt);
    EXPECT_TRUE(pacing.reportDue(11.1, true).has_value());
}

}  // namespace
}  // namespace vestrel
