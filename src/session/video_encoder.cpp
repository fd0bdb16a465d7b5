#include "session/video_encoder.hpp"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>

#include "base/log.hpp"
#include "session/annex_b.hpp"
#include "session/codec_backend.hpp"
#include "session/frame_converter.hpp"

namespace vestrel {

namespace {

constexpr int64_t minBitrate = 10'000;
constexpr int64_t maxBitrate = 1'000'000'000;

int64_t clampedFps(int64_t fps) { return std::clamp<int64_t>(fps, 1, 1000); }

NalCodec nalCodec(VideoCodec codec) { return codec == VideoCodec::hevc ? NalCodec::hevc : NalCodec::h264; }

// 1.5 times the average over the window: the rate a burst may reach.
RateLimit rateLimit(int64_t bitrate, double windowSeconds) {
    const int64_t average = std::clamp(bitrate, minBitrate, maxBitrate);
    const int64_t peak = average + average / 2;
    return RateLimit{average, peak, std::max<int64_t>(static_cast<int64_t>(static_cast<double>(peak) * windowSeconds), 1000)};
}

// An encoder and its capture hold buffers of megabytes (pictures, the codec's
// per-thread output) and free them all when the stream stops. glibc maps
// such buffers on their own and unmaps them on free, but each unmap raises
// its threshold for mapping to the freed size: the next stream's buffers then
// land in the per-thread arenas, between smaller blocks that outlive them,
// and their pages stay resident after they are freed. A viewer that starts
// and stops its stream again and again grew the host by tens of megabytes
// that way. A fixed threshold (glibc's own starting value) keeps every large
// buffer mapped for itself, so stopping a stream hands its memory back.
void keepLargeBuffersMapped() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

std::unique_ptr<CodecBackend> openBackend(VideoCodec codec, const CodecSettings& settings, OpenFailure& failure) {
    return codec == VideoCodec::hevc ? openX265(settings, failure) : openX264(settings, failure);
}

}  // namespace

struct VideoEncoder::Engine {
    std::unique_ptr<CodecBackend> backend;  // encoder thread only
    FrameConverter converter;               // encoder thread only
    std::shared_ptr<FramePool> converted;   // I420 frames at the encoder's size
    int64_t lastCodecPts = std::numeric_limits<int64_t>::min();
    double windowSeconds = 1;

    mutable std::mutex lock;  // guards the fields below
    bool wantsKeyFrame = true;
    uint32_t frameNumber = 0;
    int64_t bitrate = 0;
    bool alive = true;
};

double VideoEncoder::limitWindowSeconds(int64_t framesPerSecond) {
    return 4.0 / static_cast<double>(std::max<int64_t>(framesPerSecond, 1));
}

std::variant<std::unique_ptr<VideoEncoder>, VideoEncoder::Failure> VideoEncoder::make(
    int64_t width, int64_t height, int64_t framesPerSecond, int64_t bitrate, VideoCodec codec) {
    if (width < 16 || height < 16 || width > maxFrameSide || height > maxFrameSide || width % 2 != 0 ||
        height % 2 != 0) {
        return Failure{-EINVAL};
    }
    keepLargeBuffersMapped();
    const int64_t fps = clampedFps(framesPerSecond);
    CodecSettings settings;
    settings.width = static_cast<int>(width);
    settings.height = static_cast<int>(height);
    settings.framesPerSecond = static_cast<int>(fps);
    settings.keyFrameInterval = static_cast<int>(fps * 20);
    auto engine = std::make_shared<Engine>();
    engine->bitrate = std::clamp(bitrate, minBitrate, maxBitrate);
    // The limit must be there when the codec opens; without a windowed one,
    // a one-second window; without that, the average rate alone.
    OpenFailure failure;
    const double windows[] = {limitWindowSeconds(fps), 1.0};
    for (double window : windows) {
        settings.rate = rateLimit(engine->bitrate, window);
        engine->backend = openBackend(codec, settings, failure);
        if (engine->backend) {
            engine->windowSeconds = window;
            hostLog().debug("Data rate limited over {:.3f} s", window);
            break;
        }
    }
    if (!engine->backend) {
        settings.rate = RateLimit{engine->bitrate, 0, 0};
        engine->backend = openBackend(codec, settings, failure);
        if (!engine->backend) return Failure{failure.status};
        hostLog().error("The encoder won't take a data rate limit");
    }
    engine->converted = FramePool::make(PixelFormat::i420, settings.width, settings.height, 2);
    return std::unique_ptr<VideoEncoder>(new VideoEncoder(width, height, fps, codec, std::move(engine)));
}

VideoEncoder::VideoEncoder(int64_t width, int64_t height, int64_t fps, VideoCodec codec,
                           std::shared_ptr<Engine> engine)
    : width_(width),
      height_(height),
      framesPerSecond_(fps),
      codec_(codec),
      engine_(std::move(engine)),
      worker_(codec == VideoCodec::hevc ? "encoder.hevc" : "encoder.h264") {}

VideoEncoder::~VideoEncoder() {
    std::lock_guard guard(engine_->lock);
    engine_->alive = false;
}

void VideoEncoder::requestKeyFrame() {
    std::lock_guard guard(engine_->lock);
    engine_->wantsKeyFrame = true;
}

int64_t VideoEncoder::bitrate() const {
    std::lock_guard guard(engine_->lock);
    return engine_->bitrate;
}

double VideoEncoder::setBitrate(int64_t bitsPerSecond) {
    const int64_t rate = std::clamp(bitsPerSecond, minBitrate, maxBitrate);
    {
        std::lock_guard guard(engine_->lock);
        engine_->bitrate = rate;
    }
    const double window = limitWindowSeconds(framesPerSecond_);
    worker_.post([engine = engine_, rate, window] {
        if (engine->backend->reconfigure(rateLimit(rate, window))) return;
        if (!engine->backend->reconfigure(rateLimit(rate, 1.0))) {
            hostLog().debug("The encoder kept its rate; {} bit/s refused", rate);
        }
    });
    return window;
}

void VideoEncoder::encode(FrameRef frame, int64_t presentationMicros) {
    if (!frame) return;
    bool forceKeyFrame = false;
    {
        std::lock_guard guard(engine_->lock);
        forceKeyFrame = std::exchange(engine_->wantsKeyFrame, false);
    }
    worker_.post([this, engine = engine_, frame = std::move(frame), presentationMicros, forceKeyFrame,
                  codec = codec_] {
        FrameRef input = frame;
        if (frame->format != PixelFormat::i420 || frame->width != width_ || frame->height != height_) {
            auto target = engine->converted ? engine->converted->acquire() : nullptr;
            if (!target || !engine->converter.convert(*frame, *target)) {
                hostLog().error("The encoder refused a frame: {}", -EINVAL);
                std::lock_guard guard(engine->lock);
                engine->wantsKeyFrame = true;
                return;
            }
            input = std::move(target);
        }
        // The codec needs strictly increasing times; a refinement may carry
        // an earlier time than a frame already queued.
        const int64_t pts = engine->lastCodecPts == std::numeric_limits<int64_t>::min()
                                ? presentationMicros
                                : std::max(presentationMicros, engine->lastCodecPts + 1);
        engine->lastCodecPts = pts;
        std::vector<EncodedFrame> outputs;
        const EncodeOutcome outcome = engine->backend->encode(input, pts, forceKeyFrame, outputs);
        if (!outcome.accepted) {
            hostLog().error("The encoder refused a frame: {}", outcome.status);
            std::lock_guard guard(engine->lock);
            engine->wantsKeyFrame = true;
        }
        if (outcome.failedStatus != 0) hostLog().error("Encoding a frame failed: {}", outcome.failedStatus);
        for (auto& output : outputs) {
            SplitNalUnits split = splitAnnexB(nalCodec(codec), output.annexB);
            if (split.lengthPrefixed.empty()) continue;
            VideoPacket packet;
            packet.isKeyFrame = output.isKeyFrame;
            packet.codec = codec;
            packet.presentationMicros = output.presentationMicros;
            if (output.isKeyFrame) packet.parameterSets = std::move(split.parameterSets);
            packet.data = std::move(split.lengthPrefixed);
            {
                std::lock_guard guard(engine->lock);
                if (!engine->alive) return;
                packet.frameNumber = ++engine->frameNumber;  // wraps to 0 after 2^32 - 1
            }
            deliver(std::move(packet));  // may end this encoder: `this` is not touched after it
        }
    });
}

void VideoEncoder::deliver(VideoPacket packet) {
    // A copy: the callback may drop the last reference to this encoder.
    auto callback = onPacket;
    if (callback) callback(std::move(packet));
}

}  // namespace vestrel
