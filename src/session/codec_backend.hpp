#pragma once
// One codec library behind the video encoder: H.264 through libavcodec's
// libx264, HEVC through libx265 itself (its rate can then change while it
// runs). A backend is used by one thread only: the encoder's own.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "session/annex_b.hpp"
#include "session/frame.hpp"

namespace vestrel {

// The rate control handed to the codec: the average rate and a buffer that
// caps what any window may hold (a VBV), both in bits.
struct RateLimit {
    int64_t averageBitsPerSecond = 0;
    int64_t maxBitsPerSecond = 0;
    int64_t bufferBits = 0;
};

struct CodecSettings {
    int width = 0;
    int height = 0;
    int framesPerSecond = 1;  // already clamped to a sane range
    int keyFrameInterval = 20;
    RateLimit rate;
};

// One encoded frame as an Annex B stream.
struct EncodedFrame {
    bool isKeyFrame = false;
    int64_t presentationMicros = 0;
    std::vector<uint8_t> annexB;
};

// What a call to encode did: `accepted` false means the codec refused the
// frame (status says why); `failed` a status of a failed output.
struct EncodeOutcome {
    bool accepted = true;
    int status = 0;
    int failedStatus = 0;
};

class CodecBackend {
public:
    virtual ~CodecBackend() = default;
    virtual NalCodec codec() const = 0;
    // `frame` is I420 at the codec's size. pts values strictly increase.
    virtual EncodeOutcome encode(const FrameRef& frame, int64_t pts, bool forceKeyFrame,
                                 std::vector<EncodedFrame>& out) = 0;
    // Applies a new rate to the running codec, without a key frame.
    virtual bool reconfigure(const RateLimit& rate) = 0;
};

// Open failures carry the library's negative status as their message number.
struct OpenFailure {
    int status = 0;
};

std::unique_ptr<CodecBackend> openX264(const CodecSettings& settings, OpenFailure& failure);
std::unique_ptr<CodecBackend> openX265(const CodecSettings& settings, OpenFailure& failure);

}  // namespace vestrel
