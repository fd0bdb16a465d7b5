#pragma once
// JPEG bytes for a peek, with libjpeg-turbo (4:2:0 subsampling).

#include <cstdint>
#include <optional>
#include <vector>

#include "session/frame.hpp"

namespace vestrel {

// quality is 0 to 1 (a peek uses 0.62); values outside are clamped, a
// non-finite one counts as 0. None when the image can't be compressed.
std::optional<std::vector<uint8_t>> jpegData(const Frame& image, double quality);

}  // namespace vestrel
