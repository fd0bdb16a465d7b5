/*
 * Turns float samples in planar, mono or interleaved layout into a stereo 16-bit packet.
 * audioPacket bounds the frame count and sizes the data, then convertToPCM16 picks the layout,
 * checks that the buffers are long enough and writes the frames in place.
 */
#include "session/audio_packets.hpp"

#include <cmath>

namespace vestrel {

namespace {

int16_t toPcm16(float x) {
    if (!(x < 1.0f)) return 32767;  // NaN lands here too
    // The cast cuts off the fraction, so 0.5 becomes 16383. Values of -1.0 and below become
    // -32767, so -32768 is not produced.
    return static_cast<int16_t>(std::fmax(x, -1.0f) * 32767.0f);
}

void put(std::vector<uint8_t>& out, size_t at, int16_t sample) {
    const auto bits = static_cast<uint16_t>(sample);
    out[at] = static_cast<uint8_t>(bits & 0xFF);
    out[at + 1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace

bool convertToPCM16(const std::vector<FloatBuffer>& buffers, std::vector<uint8_t>& out, size_t n) {
    if (buffers.empty() || !buffers[0].data) return false;
    if (out.size() < n * 4) return false;
    const FloatBuffer& first = buffers[0];
    const size_t available = first.byteSize / sizeof(float);
    const bool planar = buffers.size() > 1 && buffers[1].data;
    const bool mono = !planar && first.channels < 2;
    if (planar) {
        if (available < n || buffers[1].byteSize / sizeof(float) < n) return false;
    } else if (mono ? available < n : available < 2 * n) {
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        float left, right;
        if (planar) {
            left = first.data[k];
            right = buffers[1].data[k];
        } else if (mono) {
            left = right = first.data[k];
        } else {
            left = first.data[2 * k];
            right = first.data[2 * k + 1];
        }
        // Frame k fills bytes 4k to 4k + 3, left before right: frame 2 has its left sample at 8
        // and its right at 10.
        put(out, 4 * k, toPcm16(left));
        put(out, 4 * k + 2, toPcm16(right));
    }
    return true;
}

std::optional<AudioPacket> audioPacket(const std::vector<FloatBuffer>& buffers, size_t n, int64_t presentationMicros) {
    // The count is narrowed to 16 bits below, where 65,536 would wrap to 0.
    if (n < 1 || n > 65535) return std::nullopt;
    AudioPacket packet;
    packet.codec = AudioCodec::pcm16;
    packet.presentationMicros = presentationMicros;
    packet.frames = static_cast<uint16_t>(n);
    // Must be sized before the conversion, which refuses a short vector instead of growing it.
    packet.data.assign(n * 4, 0);
    if (!convertToPCM16(buffers, packet.data, n)) return std::nullopt;
    return packet;
}

}  // namespace vestrel
