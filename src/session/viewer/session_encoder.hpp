#pragma once
// SessionEncoder: the video encoder as a viewer session drives it. The real
// one is VideoEncoder (VideoEncoderAdapter); tests use a recording double.
// Calls come from the session's pipeline queue; onPacket runs on the
// encoder's own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "session/frame.hpp"
#include "session/video_encoder.hpp"
#include "wire/media_packets.hpp"

namespace vestrel {

class SessionEncoder {
public:
    virtual ~SessionEncoder() = default;
    std::function<void(VideoPacket)> onPacket;
    virtual void encode(FrameRef frame, int64_t presentationMicros) = 0;
    virtual void requestKeyFrame() = 0;
    virtual void setBitrate(int64_t bitsPerSecond) = 0;
};

struct EncoderSettings {
    int64_t width = 0;
    int64_t height = 0;
    int64_t framesPerSecond = 0;
    int64_t bitrate = 0;
    VideoCodec codec = VideoCodec::h264;
};

// The encoder, or the text a viewer sees when it couldn't be made.
using EncoderOrFailure = std::variant<std::unique_ptr<SessionEncoder>, std::string>;
using EncoderFactory = std::function<EncoderOrFailure(const EncoderSettings&)>;

// The real encoder (libavcodec / x265).
EncoderOrFailure makeVideoEncoder(const EncoderSettings& settings);

}  // namespace vestrel
