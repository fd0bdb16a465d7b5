#pragma once
// How a stream request becomes a stream: which display, what picture size,
// frame rate and bit rate. Pure functions, so every rule is checked with
// plain values.
//
// Numbers from a viewer are made safe first: a frame rate below 1 becomes 1
// and one above 240 becomes 240, a size that isn't positive means "the
// display's own", and every product is computed in double, checked finite
// and clamped before it becomes an integer.

#include <cstdint>
#include <optional>
#include <vector>

#include "wire/host_payloads.hpp"
#include "wire/stream_payloads.hpp"

namespace vestrel {

struct QualityFactors {
    double bitsPerPixel;                  // bits per pixel per frame
    double scale;                         // applied to the picture size
    std::optional<int64_t> frameRateCap;  // none: the request's rate
};

QualityFactors qualityFactors(StreamQuality quality);

// The requested display when it is listed, else the main display, else the
// first; none when there is no display at all.
std::optional<DisplayInfo> chooseStreamDisplay(const std::vector<DisplayInfo>& displays,
                                               std::optional<uint32_t> requested);

struct StreamPlan {
    int64_t width = 0;
    int64_t height = 0;
    int64_t framesPerSecond = 0;
    int64_t bitrate = 0;  // bits per second, both the target and the starting rate
    bool operator==(const StreamPlan&) const = default;
};

inline constexpr int64_t minimumStreamWidth = 320;
inline constexpr int64_t minimumStreamHeight = 200;
inline constexpr int64_t lowestFrameRate = 1;
inline constexpr int64_t highestFrameRate = 240;

StreamPlan planStream(const DisplayInfo& display, const StreamRequest& request);

}  // namespace vestrel
