/*
 * Words a number of seconds, trying hours before minutes because 7200 divides by both and should
 * read "2 hours"; 0 gives "0 hours".
 */
#include "agents/duration_text.hpp"

namespace vestrel {

std::string durationText(int64_t seconds) {
    if (seconds % 3600 == 0) {
        const int64_t hours = seconds / 3600;
        return hours == 1 ? "1 hour" : std::to_string(hours) + " hours";
    }
    if (seconds % 60 == 0) {
        const int64_t minutes = seconds / 60;
        return minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
    }
    return std::to_string(seconds) + " seconds";
}

}  // namespace vestrel
