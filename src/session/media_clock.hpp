#pragma once
// The host's media clock: a monotonic clock read in seconds or whole
// microseconds. Presentation times of frames and packets are on it.

#include <chrono>
#include <cstdint>

namespace vestrel {

inline double mediaClockSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int64_t mediaClockMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vestrel
