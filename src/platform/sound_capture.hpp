#pragma once
// SoundCapture: what the computer plays, as 48 kHz interleaved stereo 32-bit
// float samples. The Linux backend records PulseAudio's monitor of the
// default sink; a test double plays samples the test gives it. One capture
// belongs to one thread; read blocks for about one packet's worth.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"

namespace vestrel {

struct SoundChunk {
    std::vector<float> samples;     // interleaved left, right
    int64_t presentationMicros = 0;  // media clock time of the first frame
};

class SoundCapture {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    virtual ~SoundCapture() = default;
    // The next chunk (about 10 ms), or an error when the sound server went away.
    virtual Result<SoundChunk> read() = 0;
};

// Fails when no PulseAudio server runs (or it has no default sink).
Result<std::unique_ptr<SoundCapture>> openPulseMonitorCapture();

}  // namespace vestrel
