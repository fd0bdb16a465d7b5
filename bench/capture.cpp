// Capturing a 1920 × 1200 screen of a private Xvfb: frames per second and CPU
// per frame of our grab (X11 MIT-SHM) plus conversion to I420, against the
// ffmpeg tool's x11grab capturing the same screen as fast as it can and
// converting to I420 as well. Prints
// `ratio capture VALUE`: ffmpeg's CPU time per frame over ours. Without Xvfb
// or ffmpeg it says so and prints no ratio.

#include <chrono>
#include <cstdio>
#include <string>

#include "child_process.hpp"
#include "private_xvfb.hpp"
#include "platform/screen_grabber.hpp"
#include "session/frame_converter.hpp"

namespace {

using namespace vestrel;

constexpr int width = 1920;
constexpr int height = 1200;
constexpr int frameCount = 300;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The arguments scripts/bench passes to Google Benchmark programs don't apply here.
int main() {
    bench::PrivateXvfb xvfb(width, height);
    if (xvfb.display().empty()) {
        std::printf("capture benchmark not run: Xvfb couldn't be started (install xvfb)\n");
        return 0;
    }
    auto grabber = openX11ScreenGrabber(xvfb.display());
    if (!grabber) {
        std::printf("capture benchmark not run: %s\n", grabber.error().message.c_str());
        return 0;
    }
    std::shared_ptr<Frame> frame = Frame::make(PixelFormat::i420, width, height);
    FrameConverter converter;
    const double cpuBefore = bench::processCpuSeconds();
    const double wallBefore = wallSeconds();
    for (int i = 0; i < frameCount; ++i) {
        auto picture = (*grabber)->grab({0, 0, width, height}, true);
        if (!picture || !converter.convert(PackedPicture{picture->data, picture->stride, width, height}, *frame)) {
            std::printf("capture failed: %s\n", picture ? "conversion" : picture.error().message.c_str());
            return 0;
        }
    }
    const double ours = (bench::processCpuSeconds() - cpuBefore) / frameCount;
    std::printf("ScreenGrabber + I420 %dx%d: %.1f frames/s, %.3f ms CPU per frame\n", width, height,
                frameCount / (wallSeconds() - wallBefore), ours * 1e3);

    const double childBefore = bench::childrenCpuSeconds();
    const double ffmpegWallBefore = wallSeconds();
    bench::ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab",
                                "-framerate", "1000", "-video_size", std::to_string(width) + "x" + std::to_string(height),
                                "-i", xvfb.display(), "-frames:v", std::to_string(frameCount), "-pix_fmt", "yuv420p", "-c:v", "rawvideo", "-f",
                                "null", "-"},
                               false);
    if (!ffmpeg.started()) {
        std::printf("ffmpeg baseline not run (%s): install ffmpeg for ratio capture\n", ffmpeg.error().c_str());
        return 0;
    }
    const int status = ffmpeg.wait();
    if (status != 0) {
        std::printf("ffmpeg x11grab failed (exit status %d)\n", status);
        return 0;
    }
    const double baseline = (bench::childrenCpuSeconds() - childBefore) / frameCount;
    std::printf("ffmpeg x11grab + I420 %dx%d: %.1f frames/s (with start-up), %.3f ms CPU per frame\n", width, height,
                frameCount / (wallSeconds() - ffmpegWallBefore), baseline * 1e3);
    if (ours > 0) std::printf("ratio capture %.3f\n", baseline / ours);
    return 0;
}
