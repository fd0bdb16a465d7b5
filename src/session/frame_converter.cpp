/*
 * Feeds a picture through libswscale into a caller-owned I420 frame. Both convert overloads only
 * describe their source as planes, strides and a pixel format, then hand it to run, which checks
 * it, readies the context and scales. The context stays between calls, so a stream of equal-sized
 * frames sets it up once, and one converter must not be used by two threads at a time.
 */
#include "session/frame_converter.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace vestrel {

FrameConverter::~FrameConverter() { sws_freeContext(context_); }

bool FrameConverter::convert(const PackedPicture& source, Frame& target) {
    // BGR0 has swscale ignore the fourth byte, so it may hold anything.
    const uint8_t* planes[4] = {source.data, nullptr, nullptr, nullptr};
    const int strides[4] = {source.stride, 0, 0, 0};
    return run(AV_PIX_FMT_BGR0, planes, strides, source.width, source.height, target);
}

bool FrameConverter::convert(const Frame& source, Frame& target) {
    const uint8_t* planes[4] = {source.planes[0], source.planes[1], source.planes[2], nullptr};
    const int strides[4] = {source.strides[0], source.strides[1], source.strides[2], 0};
    const int format = source.format == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
    return run(format, planes, strides, source.width, source.height, target);
}

bool FrameConverter::run(int sourceFormat, const uint8_t* const planes[], const int strides[], int width,
                         int height, Frame& target) {
    if (target.format != PixelFormat::i420 || width <= 0 || height <= 0 || !planes[0]) return false;
    const bool scaling = width != target.width || height != target.height;
    // Returns the old context while sizes, formats and filter stay the same, otherwise frees it
    // and makes another. The result must therefore replace context_ even when it is null.
    context_ = sws_getCachedContext(context_, width, height, static_cast<AVPixelFormat>(sourceFormat), target.width,
                                    target.height, AV_PIX_FMT_YUV420P, scaling ? SWS_BILINEAR : SWS_POINT, nullptr,
                                    nullptr, nullptr);
    if (!context_) return false;
    // BT.709 matrix into video range (16-235), whatever the source.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    const bool sourceIsRgb = sourceFormat != AV_PIX_FMT_YUV420P;
    // RGB input counts as full range (1), I420 input as video range (0).
    sws_setColorspaceDetails(context_, bt709, sourceIsRgb ? 1 : 0, bt709, 0, 0, 1 << 16, 1 << 16);
    uint8_t* const targetPlanes[4] = {target.planes[0], target.planes[1], target.planes[2], nullptr};
    const int targetStrides[4] = {target.strides[0], target.strides[1], target.strides[2], 0};
    // The whole picture goes in as one slice, so success means every target row was written.
    return sws_scale(context_, planes, strides, 0, height, targetPlanes, targetStrides) == target.height;
}

}  // namespace vestrel
