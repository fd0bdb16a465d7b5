// H.264 through libavcodec's libx264 wrapper. The wrapper re-reads the
// context's bit_rate, rc_max_rate and rc_buffer_size before every frame and
// reconfigures x264 when they change, so a rate change needs no reopening.

#include "session/codec_backend.hpp"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace vestrel {

namespace {

// Releases the frame the codec borrowed once libavcodec is done with it.
void releaseBorrowedFrame(void* opaque, uint8_t*) { delete static_cast<FrameRef*>(opaque); }

class X264Backend final : public CodecBackend {
public:
    X264Backend(AVCodecContext* context, AVFrame* frame, AVPacket* packet)
        : context_(context), frame_(frame), packet_(packet) {}
    ~X264Backend() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    NalCodec codec() const override { return NalCodec::h264; }

    EncodeOutcome encode(const FrameRef& frame, int64_t pts, bool forceKeyFrame,
                         std::vector<EncodedFrame>& out) override {
        EncodeOutcome outcome;
        if (!borrow(frame)) {
            outcome.accepted = false;
            outcome.status = AVERROR(ENOMEM);
            return outcome;
        }
        frame_->pts = pts;
        frame_->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        const int sent = avcodec_send_frame(context_, frame_);
        av_frame_unref(frame_);
        if (sent < 0) {
            outcome.accepted = false;
            outcome.status = sent;
            return outcome;
        }
        outcome.failedStatus = drain(out);
        return outcome;
    }

    bool reconfigure(const RateLimit& rate) override {
        context_->bit_rate = rate.averageBitsPerSecond;
        context_->rc_max_rate = rate.maxBitsPerSecond;
        context_->rc_buffer_size = static_cast<int>(std::min<int64_t>(rate.bufferBits, INT32_MAX));
        return true;
    }

private:
    // Points the AVFrame at the frame's planes without copying them.
    bool borrow(const FrameRef& frame) {
        auto* holder = new FrameRef(frame);
        frame_->buf[0] = av_buffer_create(const_cast<uint8_t*>(frame->storage.data()), frame->storage.size(),
                                          releaseBorrowedFrame, holder, AV_BUFFER_FLAG_READONLY);
        if (!frame_->buf[0]) {
            delete holder;
            return false;
        }
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = frame->width;
        frame_->height = frame->height;
        for (int i = 0; i < 3; ++i) {
            frame_->data[i] = frame->planes[i];
            frame_->linesize[i] = frame->strides[i];
        }
        return true;
    }

    int drain(std::vector<EncodedFrame>& out) {
        for (;;) {
            const int got = avcodec_receive_packet(context_, packet_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
            if (got < 0) return got;
            EncodedFrame encoded;
            encoded.isKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            encoded.presentationMicros = packet_->pts;
            encoded.annexB.assign(packet_->data, packet_->data + packet_->size);
            out.push_back(std::move(encoded));
            av_packet_unref(packet_);
        }
    }

    AVCodecContext* context_;
    AVFrame* frame_;
    AVPacket* packet_;
};

}  // namespace

std::unique_ptr<CodecBackend> openX264(const CodecSettings& settings, OpenFailure& failure) {
    av_log_set_level(AV_LOG_ERROR);  // the wrapper reports every encoder at info level
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        failure.status = AVERROR_ENCODER_NOT_FOUND;
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto cleanup = [&] {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    };
    if (!context || !frame || !packet) {
        cleanup();
        failure.status = AVERROR(ENOMEM);
        return nullptr;
    }
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 1000000};  // presentation times in µs
    context->framerate = AVRational{settings.framesPerSecond, 1};
    context->gop_size = settings.keyFrameInterval;
    context->max_b_frames = 0;  // packets leave in presentation order
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    // VBV must be on from the start: x264 can't switch it on later.
    context->bit_rate = settings.rate.averageBitsPerSecond;
    context->rc_max_rate = settings.rate.maxBitsPerSecond;
    context->rc_buffer_size = static_cast<int>(std::min<int64_t>(settings.rate.bufferBits, INT32_MAX));
    av_opt_set(context->priv_data, "preset", "superfast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context->priv_data, "profile", "high", 0);
    // A requested key frame must be an IDR, decodable on its own.
    av_opt_set(context->priv_data, "forced-idr", "1", 0);
    // Key frames come at the interval, on request or after a refusal, never
    // from a guess that the scene changed.
    av_opt_set(context->priv_data, "x264-params", "scenecut=0", 0);
    const int opened = avcodec_open2(context, codec, nullptr);
    if (opened < 0) {
        cleanup();
        failure.status = opened;
        return nullptr;
    }
    return std::make_unique<X264Backend>(context, frame, packet);
}

}  // namespace vestrel
