#pragma once
// A number of seconds in words, by the largest unit that divides it:
// "1 hour", "3 hours", "1 minute", "90 minutes", "61 seconds".

#include <cstdint>
#include <string>

namespace vestrel {

std::string durationText(int64_t seconds);

}  // namespace vestrel
