// Recording PulseAudio's monitor of the default sink with the simple API.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <string>

#include "platform/sound_capture.hpp"

namespace vestrel {

namespace {

// Counted in frames, one sample per channel each, so buffer sizes also multiply by the channel
// count.
constexpr size_t framesPerChunk = SoundCapture::sampleRate / 100;  // 10 ms

// Monotonic, so a change of the wall clock can't make chunk times jump.
int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

class PulseSoundCapture final : public SoundCapture {
public:
    // Takes ownership of the stream, which must not be null: the destructor frees it.
    explicit PulseSoundCapture(pa_simple* stream) : stream_(stream) {}
    ~PulseSoundCapture() override { pa_simple_free(stream_); }

    Result<SoundChunk> read() override {
        SoundChunk chunk;
        chunk.samples.resize(framesPerChunk * channels);
        int error = 0;
        // Blocks until the whole chunk is filled; the size is in bytes, not samples.
        if (pa_simple_read(stream_, chunk.samples.data(), chunk.samples.size() * sizeof(float), &error) < 0) {
            return makeError(std::string("The sound server stopped: ") + pa_strerror(error));
        }
        // The chunk's first frame was heard its duration plus the latency ago.
        const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
        const int64_t duration = static_cast<int64_t>(framesPerChunk) * 1'000'000 / sampleRate;
        // With 5,000 µs of latency, a 10 ms chunk is dated 15,000 µs before now. When the latency
        // can't be read, it counts as zero and the chunk is still delivered.
        chunk.presentationMicros = nowMicros() - duration - static_cast<int64_t>(latency == (pa_usec_t)-1 ? 0 : latency);
        return chunk;
    }

private:
    pa_simple* stream_;
};

}  // namespace

Result<std::unique_ptr<SoundCapture>> openPulseMonitorCapture() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, SoundCapture::sampleRate, SoundCapture::channels};
    pa_buffer_attr attributes;
    // The value -1 leaves a field to the server's default; tlength, prebuf and minreq matter only
    // for playback.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // One chunk in bytes, so the server hands over sound at the pace read() takes it; the default
    // fragment can be much larger and add delay.
    attributes.fragsize = static_cast<uint32_t>(framesPerChunk * SoundCapture::channels * sizeof(float));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Vestrel Host", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                      "Screen sharing sound", &spec, nullptr, &attributes, &error);
    if (!stream) return makeError(std::string("No sound to capture: ") + pa_strerror(error));
    return std::unique_ptr<SoundCapture>(new PulseSoundCapture(stream));
}

}  // namespace vestrel
