/*
 * Puts a VideoEncoder behind the SessionEncoder interface. Calls pass straight down to the
 * encoder, while its packets come back up through a callback that forwards them to whatever
 * onPacket the session has set.
 */
#include "session/viewer/session_encoder.hpp"

namespace vestrel {

namespace {

class VideoEncoderAdapter final : public SessionEncoder {
public:
    explicit VideoEncoderAdapter(std::unique_ptr<VideoEncoder> encoder) : encoder_(std::move(encoder)) {
        // The adapter outlives every packet: the encoder reports none after its destructor returns.
        encoder_->onPacket = [this](VideoPacket packet) {
            // A packet that arrives while no onPacket is set is dropped.
            if (onPacket) onPacket(std::move(packet));
        };
    }
    // onPacket belongs to the base class, so it still exists while the encoder shuts down here and
    // delivers any last packets.
    ~VideoEncoderAdapter() override { encoder_.reset(); }

    void encode(FrameRef frame, int64_t presentationMicros) override {
        encoder_->encode(std::move(frame), presentationMicros);
    }
    void requestKeyFrame() override { encoder_->requestKeyFrame(); }
    void setBitrate(int64_t bitsPerSecond) override { encoder_->setBitrate(bitsPerSecond); }

private:
    std::unique_ptr<VideoEncoder> encoder_;
};

}  // namespace

EncoderOrFailure makeVideoEncoder(const EncoderSettings& settings) {
    auto made = VideoEncoder::make(settings.width, settings.height, settings.framesPerSecond, settings.bitrate,
                                   settings.codec);
    // A failure leaves as text, which selects the string alternative of the result.
    if (auto* failure = std::get_if<VideoEncoder::Failure>(&made)) return failure->text();
    return std::unique_ptr<SessionEncoder>(
        std::make_unique<VideoEncoderAdapter>(std::move(std::get<std::unique_ptr<VideoEncoder>>(made))));
}

}  // namespace vestrel
