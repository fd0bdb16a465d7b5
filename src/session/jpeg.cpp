/*
 * Compresses one frame in memory with a TurboJPEG handle made for that call, taking BGRA directly
 * and any other format as three 4:2:0 planes.
 */
#include "session/jpeg.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace vestrel {

std::optional<std::vector<uint8_t>> jpegData(const Frame& image, double quality) {
    if (image.width <= 0 || image.height <= 0 || !image.planes[0]) return std::nullopt;
    // Non-finite values are replaced before lround, which has no defined result for them. 0.62
    // becomes 62; 0.004 rounds to 0 and is raised to 1, TurboJPEG's lowest quality.
    const double clamped = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.0;
    const int jpegQuality = std::max(1, static_cast<int>(std::lround(clamped * 100)));
    tjhandle handle = tjInitCompress();
    if (!handle) return std::nullopt;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    int status = -1;
    if (image.format == PixelFormat::bgra) {
        status = tjCompress2(handle, image.planes[0], image.width, image.strides[0], image.height, TJPF_BGRA, &bytes,
                             &size, TJSAMP_420, jpegQuality, TJFLAG_FASTDCT);
    } else {
        const unsigned char* planes[3] = {image.planes[0], image.planes[1], image.planes[2]};
        int strides[3] = {image.strides[0], image.strides[1], image.strides[2]};
        status = tjCompressFromYUVPlanes(handle, planes, image.width, strides, image.height, TJSAMP_420, &bytes,
                                         &size, jpegQuality, TJFLAG_FASTDCT);
    }
    std::optional<std::vector<uint8_t>> result;
    if (status == 0 && bytes) result.emplace(bytes, bytes + size);
    // The library allocated this buffer because bytes went in null, so it is freed here, after the
    // copy and on failure too.
    tjFree(bytes);
    tjDestroy(handle);
    return result;
}

}  // namespace vestrel
