// HEVC through libx265 itself. libavcodec's wrapper reads the rate only when
// it opens, so a rate change there would need a new encoder and a key frame;
// x265_encoder_reconfig changes it on the running encoder.

#include "session/codec_backend.hpp"

#include <algorithm>
#include <cerrno>

#include <x265.h>

namespace vestrel {

namespace {

int kbit(int64_t bits) { return static_cast<int>(std::clamp<int64_t>(bits / 1000, 1, INT32_MAX)); }

void applyRate(x265_param& param, const RateLimit& rate) {
    param.rc.rateControlMode = X265_RC_ABR;
    param.rc.bitrate = kbit(rate.averageBitsPerSecond);
    param.rc.vbvMaxBitrate = kbit(rate.maxBitsPerSecond);
    param.rc.vbvBufferSize = kbit(rate.bufferBits);
}

class X265Backend final : public CodecBackend {
public:
    X265Backend(x265_param* param, x265_encoder* encoder) : param_(param), encoder_(encoder) {}
    ~X265Backend() override {
        x265_encoder_close(encoder_);
        x265_param_free(param_);
    }

    NalCodec codec() const override { return NalCodec::hevc; }

    EncodeOutcome encode(const FrameRef& frame, int64_t pts, bool forceKeyFrame,
                         std::vector<EncodedFrame>& out) override {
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
        EncodeOutcome outcome;
        if (result < 0) {
            outcome.accepted = false;
            outcome.status = result;
            return outcome;
        }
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

    bool reconfigure(const RateLimit& rate) override {
        x265_param* changed = x265_param_alloc();
        if (!changed) return false;
        x265_encoder_parameters(encoder_, changed);
        applyRate(*changed, rate);
        const bool ok = x265_encoder_reconfig(encoder_, changed) == 0;
        x265_param_free(changed);
        return ok;
    }

private:
    x265_param* param_;
    x265_encoder* encoder_;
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
    if (x265_param_apply_profile(param, "main") < 0) {
        x265_param_free(param);
        failure.status = -EINVAL;
        return nullptr;
    }
    x265_encoder* encoder = x265_encoder_open(param);
    if (!encoder) {
        x265_param_free(param);
        failure.status = -EINVAL;
        return nullptr;
    }
    return std::make_unique<X265Backend>(param, encoder);
}

}  // namespace vestrel
