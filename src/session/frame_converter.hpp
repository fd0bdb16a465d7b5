#pragma once
// Colour conversion and scaling into I420 (BT.709, video range) with
// libswscale. One converter per thread: it caches its scaling context.

#include <cstdint>

#include "session/frame.hpp"

struct SwsContext;

namespace vestrel {

// A packed 32-bit picture in memory someone else owns (B, G, R, A/X bytes).
struct PackedPicture {
    const uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Scales and converts `source` into `target` (an i420 frame of its own size).
    bool convert(const PackedPicture& source, Frame& target);
    // Any frame into `target` (i420): bgra is converted, i420 rescaled or copied.
    bool convert(const Frame& source, Frame& target);

private:
    bool run(int sourceFormat, const uint8_t* const planes[], const int strides[], int width, int height,
             Frame& target);
    SwsContext* context_ = nullptr;
};

}  // namespace vestrel
