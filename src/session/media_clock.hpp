#pragma once
// The host's media clock: a monotonic clock read in seconds or whole
// microseconds. Presentation times of frames and packets are on it.

#include <chrono>
#include <cstdint>

#include "base/scheduler.hpp"

namespace vestrel {

// A time of a Scheduler's monotonic clock on the media clock (the real
// scheduler's clock is the media clock itself).
inline double mediaSeconds(MonotonicTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

inline int64_t mediaMicros(MonotonicTime time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

inline double mediaClockSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int64_t mediaClockMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vestrel
