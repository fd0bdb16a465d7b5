// HEVC through libx265 itself. libavcodec's wrapper reads the rate only when
// it opens, so a rate change there would need a new encoder and a key frame.
// x265_encoder_reconfig is no way round that in libx265 3.5: it takes a new
// rate, but the rate control keeps reading the parameters it opened with. So
// the rate goes in through x265's zone reconfiguration instead: the encoder
// opens with a rate window of one frame and one zone, and every frame gets a
// zone of its own carrying the rate wanted now. The rate control waits for
// that zone before it plans the frame, so a frame must never go in without
// one.

#include "session/codec_backend.hpp"

#include <algorithm>
#include <cerrno>

#include <x265.h>

namespace vestrel {

namespace {

int kbit(int64_t bits) { return static_cast<int>(std::clamp<int64_t>(bits / 1000, 1, INT32_MAX)); }

// x265 reads a zone's peak rate per rate window (one frame here) and scales
// it back up by the frame rate; rounding up keeps the peak at or above the
// average.
int peakKbitPerFrame(int64_t peakBits, int framesPerSecond) {
    if (peakBits <= 0) return 0;
    const int64_t perFrame = (peakBits + 1000LL * framesPerSecond - 1) / (1000LL * framesPerSecond);
    return static_cast<int>(std::clamp<int64_t>(perFrame, 1, INT32_MAX));
}

void applyRate(x265_param& param, const RateLimit& rate) {
    param.rc.rateControlMode = X265_RC_ABR;
    param.rc.bitrate = kbit(rate.averageBitsPerSecond);
    param.rc.vbvMaxBitrate = rate.maxBitsPerSecond > 0 ? kbit(rate.maxBitsPerSecond) : 0;
    param.rc.vbvBufferSize = rate.bufferBits > 0 ? kbit(rate.bufferBits) : 0;
}

class X265Backend final : public CodecBackend {
public:
    X265Backend(x265_param* param, x265_encoder* encoder, x265_param* zoneParam, const CodecSettings& settings)
        : param_(param),
          encoder_(encoder),
          zoneParam_(zoneParam),
          framesPerSecond_(settings.framesPerSecond),
          rate_(settings.rate),
          // Each frame may spend one frame's share of the average rate.
          shareOfRate_(1.0 / settings.framesPerSecond) {}
    ~X265Backend() override {
        x265_encoder_close(encoder_);
        x265_param_free(zoneParam_);
        x265_param_free(param_);
    }

    NalCodec codec() const override { return NalCodec::hevc; }

    EncodeOutcome encode(const FrameRef& frame, int64_t pts, bool forceKeyFrame,
                         std::vector<EncodedFrame>& out) override {
        EncodeOutcome outcome;
        if (!zoneWaiting_) {
            if (!giveZone()) {
                outcome.accepted = false;
                outcome.status = -EINVAL;
                return outcome;
            }
            zoneWaiting_ = true;
        }
        x265_picture input;
        x265_picture_init(param_, &input);
        for (int i = 0; i < 3; ++i) {
            input.planes[i] = frame->planes[i];
            input.stride[i] = frame->strides[i];
        }
        input.bitDepth = 8;
        input.colorSpace = X265_CSP_I420;
        input.pts = pts;
        input.sliceType = forceKeyFrame ? X265_TYPE_IDR : X265_TYPE_AUTO;
        x265_picture output;
        x265_picture_init(param_, &output);
        x265_nal* nals = nullptr;
        uint32_t count = 0;
        const int result = x265_encoder_encode(encoder_, &nals, &count, &input, &output);
        if (result < 0) {
            // A refused frame never reached the rate control: its zone stays
            // for the next frame.
            outcome.accepted = false;
            outcome.status = result;
            return outcome;
        }
        // Without look-ahead or frame threads, x265 plans and encodes the
        // frame within this call, so the zone has been taken.
        zoneWaiting_ = false;
        ++framesStarted_;
        if (result == 0 || count == 0) return outcome;  // nothing out yet
        EncodedFrame encoded;
        encoded.presentationMicros = output.pts;
        encoded.isKeyFrame = output.sliceType == X265_TYPE_IDR;
        for (uint32_t i = 0; i < count; ++i) {
            encoded.annexB.insert(encoded.annexB.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        }
        out.push_back(std::move(encoded));
        return outcome;
    }

    // Takes effect from the next frame's zone.
    bool reconfigure(const RateLimit& rate) override {
        rate_ = rate;
        return true;
    }

private:
    // Hands x265 the zone of the next frame. Only one zone may wait at a
    // time: a second would block until the rate control took the first.
    bool giveZone() {
        zoneParam_->rc.bitrate = kbit(rate_.averageBitsPerSecond);
        zoneParam_->rc.vbvMaxBitrate = peakKbitPerFrame(rate_.maxBitsPerSecond, framesPerSecond_);
        x265_zone zone{};
        zone.startFrame = static_cast<int>(framesStarted_ % INT32_MAX);
        zone.zoneParam = zoneParam_;
        zone.relativeComplexity = &shareOfRate_;
        return x265_encoder_reconfig_zone(encoder_, &zone) == 0;
    }

    x265_param* param_;
    x265_encoder* encoder_;
    x265_param* zoneParam_;
    int framesPerSecond_;
    RateLimit rate_;
    double shareOfRate_;
    int64_t framesStarted_ = 0;  // x265's encode order of the next frame
    bool zoneWaiting_ = false;   // a zone was given and no frame took it yet
};

}  // namespace

std::unique_ptr<CodecBackend> openX265(const CodecSettings& settings, OpenFailure& failure) {
    x265_param* param = x265_param_alloc();
    if (!param) {
        failure.status = -ENOMEM;
        return nullptr;
    }
    if (x265_param_default_preset(param, "ultrafast", "zerolatency") < 0) {
        x265_param_free(param);
        failure.status = -EINVAL;
        return nullptr;
    }
    param->logLevel = X265_LOG_ERROR;
    param->sourceWidth = settings.width;
    param->sourceHeight = settings.height;
    param->internalCsp = X265_CSP_I420;
    param->fpsNum = static_cast<uint32_t>(settings.framesPerSecond);
    param->fpsDenom = 1;
    param->bframes = 0;
    param->keyframeMax = settings.keyFrameInterval;
    param->scenecutThreshold = 0;  // key frames only at the interval or on request
    param->bOpenGOP = 0;          // periodic key frames are IDR, not CRA
    param->bRepeatHeaders = 1;    // parameter sets ride in-band on every IDR
    param->bAnnexB = 1;
    param->bEmitInfoSEI = 0;
    param->vui.bEnableVideoSignalTypePresentFlag = 1;
    param->vui.videoFormat = 5;   // unspecified
    param->vui.bEnableVideoFullRangeFlag = 0;
    param->vui.bEnableColorDescriptionPresentFlag = 1;
    param->vui.colorPrimaries = 1;           // BT.709
    param->vui.transferCharacteristics = 1;  // BT.709
    param->vui.matrixCoeffs = 1;             // BT.709
    applyRate(*param, settings.rate);
    // Every frame planned and encoded within its own encode call, so each
    // frame's zone is taken before the next one is given.
    param->lookaheadDepth = 0;
    param->frameNumThreads = 1;
    param->maxSlices = 1;
    // Rate changes through zones: a window of one frame, one zone, and no
    // reset of the rate control (a reset would start each zone with an IDR).
    param->rc.zonefileCount = 1;
    param->reconfigWindowSize = 1;
    param->bResetZoneConfig = 0;
    if (x265_param_apply_profile(param, "main") < 0) {
        x265_param_free(param);
        failure.status = -EINVAL;
        return nullptr;
    }
    x265_param* zoneParam = x265_param_alloc();
    if (!zoneParam) {
        x265_param_free(param);
        failure.status = -ENOMEM;
        return nullptr;
    }
    x265_param_default(zoneParam);
    x265_encoder* encoder = x265_encoder_open(param);
    if (!encoder) {
        x265_param_free(zoneParam);
        x265_param_free(param);
        failure.status = -EINVAL;
        return nullptr;
    }
    return std::make_unique<X265Backend>(param, encoder, zoneParam, settings);
}

}  // namespace vestrel
