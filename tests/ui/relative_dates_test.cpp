/*
 * Checks the wording of relative and abbreviated dates. The relative tests pass in a fixed "now",
 * so results don't depend on when they run, and the locale is an argument too.
 */
#include "ui/relative_dates.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using namespace std::chrono;

TEST(RelativeDates, EnglishPhrasesPickTheLargestWholeUnit) {
    const auto now = system_clock::time_point(seconds(1'800'000'000));
    // Units are cut down, not rounded: 119 minutes is 1 hour, 49 hours is 2 days and 65 days is 2
    // months. An offset of exactly one day, 24 hours either way, gets a word in place of a number.
    const std::vector<std::pair<system_clock::duration, std::string>> cases = {
        {seconds(0), "now"},
        {-seconds(30), "30 seconds ago"},
        {-minutes(2), "2 minutes ago"},
        {-minutes(119), "1 hour ago"},
        {-hours(24), "yesterday"},
        {-hours(49), "2 days ago"},
        {-hours(24 * 8), "last week"},
        {-hours(24 * 65), "2 months ago"},
        {-hours(24 * 800), "2 years ago"},
        {hours(3), "in 3 hours"},
        {hours(24), "tomorrow"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(relativeDateText(now + offset, now, "en_US"), text);
}

TEST(RelativeDates, OtherLanguagesComeFromIcu) {
    const auto now = system_clock::time_point(seconds(1'800'000'000));
    EXPECT_EQ(relativeDateText(now - hours(24), now, "de_DE"), "gestern");
}

TEST(RelativeDates, AbbreviatedDateHasNoTime) {
    // Noon UTC, so any time zone within twelve hours gives the same day.
    const auto date = sys_days(year(2026) / December / 17) + hours(12);
    EXPECT_EQ(abbreviatedDateText(date, "en_US"), "Dec 17, 2026");
}

}  // namespace
}  // namespace vestrel
