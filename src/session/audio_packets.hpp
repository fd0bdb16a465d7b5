#pragma once
// Captured sound (32-bit float) into 16-bit PCM AudioPackets: interleaved
// stereo, little-endian samples.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "wire/media_packets.hpp"

namespace vestrel {

// One buffer of float samples as the capture hands it over.
struct FloatBuffer {
    const float* data = nullptr;
    size_t byteSize = 0;
    int channels = 1;
};

// Converts n frames into `out` (n × 4 bytes). Planar when a second buffer
// has data, else mono when the first has fewer than two channels, else
// interleaved. False when a buffer holds fewer than n frames (nothing is
// read past its end) or the first has no data.
bool convertToPCM16(const std::vector<FloatBuffer>& buffers, std::vector<uint8_t>& out, size_t n);

// A pcm16 packet of n frames (1 to 65,535), or none.
std::optional<AudioPacket> audioPacket(const std::vector<FloatBuffer>& buffers, size_t n, int64_t presentationMicros);

}  // namespace vestrel
