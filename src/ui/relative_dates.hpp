#pragma once
// Dates in the owner's language through ICU: a phrase relative to now
// ("2 minutes ago", "yesterday", "in 3 hours") and an abbreviated date
// without time ("Dec 17, 2026"). Any thread; each call builds its own
// formatter.

#include <chrono>
#include <string>

namespace vestrel {

// `date` relative to `now`, in the largest whole unit that fits (years of 365
// days, months of 30, weeks, days, hours, minutes, seconds), with named
// forms where the language has them ("yesterday", "now"). `locale` is an ICU
// locale name; empty means the process's default (from LANG).
std::string relativeDateText(std::chrono::system_clock::time_point date,
                             std::chrono::system_clock::time_point now, const std::string& locale = {});

// `date` in the locale's medium date style, without a time, in local time.
std::string abbreviatedDateText(std::chrono::system_clock::time_point date, const std::string& locale = {});

}  // namespace vestrel
