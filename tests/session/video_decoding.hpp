/*
 * Turns the packets an encoder hands out back into pictures, so that tests can check pixels and
 * not just bytes. A packet's parameter sets and length-prefixed units are joined into one Annex B
 * buffer, which goes through a libavcodec decoder, and the planes of the resulting frame are
 * copied out. The decoder keeps its state from packet to packet, so packets of one stream go to
 * one decoder in order, while a new decoder shows whether a packet can be decoded on its own.
 */
#pragma once
// Test helper: decodes VideoPackets with libavcodec's own decoders, the way a
// viewer would (parameter sets and length-prefixed units back to Annex B).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "wire/media_packets.hpp"

namespace vestrel::test {

// An 8-bit 4:2:0 picture: the chroma planes have half the width and height. All three readers take
// luma coordinates, which must lie inside the picture. In a 320-wide picture, `cbAt(160, 120)`
// reads index 60 x 160 + 80 = 9680.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, cb, cr;  // tightly packed planes
    uint8_t lumaAt(int x, int yy) const { return y[static_cast<size_t>(yy) * width + x]; }
    uint8_t cbAt(int x, int yy) const { return cb[static_cast<size_t>(yy / 2) * (width / 2) + x / 2]; }
    uint8_t crAt(int x, int yy) const { return cr[static_cast<size_t>(yy / 2) * (width / 2) + x / 2]; }
};

// The length-prefixed units of `data`, or nullopt when the lengths don't add up.
inline std::optional<std::vector<std::vector<uint8_t>>> lengthPrefixedUnits(const std::vector<uint8_t>& data) {
    std::vector<std::vector<uint8_t>> units;
    size_t at = 0;
    while (at < data.size()) {
        // Fewer than four bytes left can't hold a length, so the data was cut short or an earlier
        // length was wrong.
        if (data.size() - at < 4) return std::nullopt;
        // The length is big-endian: bytes 0, 0, 1, 2 mean 258. Widening to `size_t` before the
        // shift keeps a high first byte out of the sign bit of an int.
        const size_t n = (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) |
                         data[at + 3];
        at += 4;
        // Comparing with what is left, rather than adding `n` to `at`, can't overflow however
        // large the length is. A unit of length zero is refused too.
        if (n == 0 || data.size() - at < n) return std::nullopt;
        units.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    }
    // Empty data gives an empty list, which is not the same as nullopt.
    return units;
}

// The parameter sets go first because the decoder needs them before the picture that refers to
// them. Each unit gets a start code in place of its length.
inline std::vector<uint8_t> toAnnexB(const VideoPacket& packet) {
    std::vector<uint8_t> out;
    auto add = [&](const std::vector<uint8_t>& unit) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    };
    for (const auto& set : packet.parameterSets) add(set);
    if (auto units = lengthPrefixedUnits(packet.data)) {
        for (const auto& unit : *units) add(unit);
    }
    return out;
}

// Owns the three libavcodec objects through raw pointers, which is why it can't be copied: two
// owners would free them twice.
class TestDecoder {
public:
    explicit TestDecoder(VideoCodec codec) {
        const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(decoder);
        // With several frame threads the decoder would hold pictures back; with one, a packet's
        // picture can be fetched right after it is sent.
        context_->thread_count = 1;
        opened_ = avcodec_open2(context_, decoder, nullptr) == 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~TestDecoder() {
        // These functions take the address of the pointer, accept null and leave null behind.
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;

    bool opened() const { return opened_; }

    // The picture decoded from this packet, if the decoder output one.
    std::optional<DecodedPicture> decode(const VideoPacket& packet) {
        std::vector<uint8_t> bytes = toAnnexB(packet);
        av_new_packet(packet_, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet_->data);
        packet_->pts = packet.presentationMicros;
        const int sent = avcodec_send_packet(context_, packet_);
        // The decoder holds its own reference to what it needs, so the packet can be emptied here
        // on success and failure alike and used again for the next call.
        av_packet_unref(packet_);
        if (sent < 0) return std::nullopt;
        // Also negative when the decoder merely wants more input, so nullopt doesn't always mean a
        // broken packet.
        if (avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
        DecodedPicture picture;
        picture.width = frame_->width;
        picture.height = frame_->height;
        // The planes must be copied before `av_frame_unref` below, which gives up the frame's
        // buffers.
        copyPlane(picture.y, 0, frame_->width, frame_->height);
        copyPlane(picture.cb, 1, frame_->width / 2, frame_->height / 2);
        copyPlane(picture.cr, 2, frame_->width / 2, frame_->height / 2);
        lastColorspace = frame_->colorspace;
        lastColorRange = frame_->color_range;
        av_frame_unref(frame_);
        return picture;
    }

    // These describe the last picture that came out; a call that returns nullopt leaves them as
    // they were.
    AVColorSpace lastColorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange lastColorRange = AVCOL_RANGE_UNSPECIFIED;

private:
    void copyPlane(std::vector<uint8_t>& out, int plane, int width, int height) {
        out.resize(static_cast<size_t>(width) * height);
        // Rows are copied one by one because `linesize` may be larger than the width; the padding
        // must not end up in the packed plane.
        for (int row = 0; row < height; ++row) {
            const uint8_t* src = frame_->data[plane] + static_cast<ptrdiff_t>(row) * frame_->linesize[plane];
            std::copy(src, src + width, out.begin() + static_cast<long>(row) * width);
        }
    }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool opened_ = false;
};

}  // namespace vestrel::test
