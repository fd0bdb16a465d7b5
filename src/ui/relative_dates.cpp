/*
 * Turns a time difference into a count and an ICU unit, and a time point into a calendar date,
 * then has ICU word both for the locale. Both functions resolve the locale through the same helper
 * and return UTF-8. Both give an empty string when ICU can't build what they need.
 */
#include "ui/relative_dates.hpp"

#include <array>
#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace vestrel {
namespace {

icu::Locale localeNamed(const std::string& name) {
    return name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
};

constexpr double kDay = 86400;
// Largest unit first: the search takes the first one that fits, so another order would pick too
// small a unit.
constexpr std::array<Unit, 6> kUnits = {{
    {365 * kDay, UDAT_REL_UNIT_YEAR},
    {30 * kDay, UDAT_REL_UNIT_MONTH},
    {7 * kDay, UDAT_REL_UNIT_WEEK},
    {kDay, UDAT_REL_UNIT_DAY},
    {3600, UDAT_REL_UNIT_HOUR},
    {60, UDAT_REL_UNIT_MINUTE},
}};

}  // namespace

std::string relativeDateText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                             const std::string& locale) {
    const double delta = std::chrono::duration<double>(date - now).count();
    double offset = std::trunc(delta);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Unit& candidate : kUnits) {
        // The sign stays in the offset and the fraction is dropped toward zero: -5400 seconds is
        // below a day but above 3600, so -1.5 becomes -1 hour. 360 days is short of a year and
        // gives 12 months.
        if (std::fabs(delta) >= candidate.seconds) {
            offset = std::trunc(delta / candidate.seconds);
            unit = candidate.unit;
            break;
        }
    }
    if (offset == 0) offset = 0;  // no "-0": ICU words it differently

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(localeNamed(locale), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // ICU reports failure through status, so the formatter is used only if it was built.
    if (U_SUCCESS(status)) formatter.format(offset, unit, text, status);
    if (U_FAILURE(status)) return {};
    return toUtf8(text);
}

std::string abbreviatedDateText(std::chrono::system_clock::time_point date, const std::string& locale) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, localeNamed(locale)));
    if (!format) return {};
    // ICU counts dates in milliseconds since 1970, as a double.
    const double millis = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(millis, text);
    return toUtf8(text);
}

}  // namespace vestrel
