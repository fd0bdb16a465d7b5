// Encoding 300 frames of the moving test picture at 1920 × 1200, 60 fps,
// H.264: CPU time per frame of our VideoEncoder against the ffmpeg tool
// encoding the same raw BGRA frames with libx264 and the same settings
// (preset, zero-latency tuning, rate and data-rate limit). Both convert to
// I420 themselves. Prints `ratio encode VALUE`: ffmpeg's CPU time per frame
// over ours. Without ffmpeg it says so and prints no ratio.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "child_process.hpp"
#include "session/demo_painter.hpp"
#include "session/video_encoder.hpp"

namespace {

using namespace vestrel;

constexpr int width = 1920;
constexpr int height = 1200;
constexpr int fps = 60;
constexpr int frameCount = 300;
constexpr int64_t bitsPerSecond = 20'000'000;

// Frame i of the moving test picture; the same for both encoders.
class Pictures {
public:
    Pictures() { demo_.ripples.push_back({{0.3, 0.3}, 0.1}); }
    std::shared_ptr<Frame> draw(int index) {
        std::shared_ptr<Frame> frame = Frame::make(PixelFormat::bgra, width, height);
        painter_.paint(*frame, demo_, true, static_cast<double>(index) / fps);
        return frame;
    }

private:
    DemoPainter painter_{"Bench Mac"};
    DemoState demo_;
};

// Our CPU seconds per frame, counting only the time from submitting a frame
// to its packet (drawing is left out); nullopt when the encoder fails.
std::optional<double> oursPerFrame(Pictures& pictures) {
    std::mutex lock;
    std::condition_variable arrived;
    int packets = 0;
    auto made = VideoEncoder::make(width, height, fps, bitsPerSecond, VideoCodec::h264);
    auto* encoder = std::get_if<std::unique_ptr<VideoEncoder>>(&made);
    if (!encoder) {
        std::printf("our encoder can't be made: %s\n", std::get<VideoEncoder::Failure>(made).text().c_str());
        return std::nullopt;
    }
    (*encoder)->onPacket = [&](VideoPacket) {
        std::lock_guard guard(lock);
        ++packets;
        arrived.notify_all();
    };
    double cpu = 0;
    for (int i = 0; i < frameCount; ++i) {
        auto frame = pictures.draw(i);
        const double before = bench::processCpuSeconds();
        (*encoder)->encode(std::move(frame), static_cast<int64_t>(i) * 1'000'000 / fps);
        std::unique_lock guard(lock);
        // Zero-latency encoding gives one packet per frame; a frame whose
        // packet is late is counted with the next one.
        arrived.wait_for(guard, std::chrono::seconds(5), [&] { return packets > i; });
        cpu += bench::processCpuSeconds() - before;
    }
    return cpu / frameCount;
}

// ffmpeg's CPU seconds per frame for the same frames, piped in raw.
std::optional<double> ffmpegPerFrame(Pictures& pictures) {
    const int64_t maxRate = bitsPerSecond * 3 / 2;
    const int64_t buffer = maxRate * 4 / fps;  // the limit's window: four frame times
    const double childBefore = bench::childrenCpuSeconds();
    bench::ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo",
                                "-pix_fmt", "bgra", "-s", std::to_string(width) + "x" + std::to_string(height), "-r",
                                std::to_string(fps), "-i", "-", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                "superfast", "-tune", "zerolatency", "-profile:v", "high", "-bf", "0", "-b:v",
                                std::to_string(bitsPerSecond), "-maxrate", std::to_string(maxRate), "-bufsize",
                                std::to_string(buffer), "-x264-params", "scenecut=0", "-f", "null", "-"},
                               true);
    if (!ffmpeg.started()) {
        std::printf("ffmpeg baseline not run (%s): install ffmpeg for ratio encode\n", ffmpeg.error().c_str());
        return std::nullopt;
    }
    for (int i = 0; i < frameCount; ++i) {
        auto frame = pictures.draw(i);
        for (int row = 0; row < height; ++row) {
            if (!ffmpeg.write(frame->planes[0] + static_cast<ptrdiff_t>(row) * frame->strides[0], width * 4)) {
                std::printf("ffmpeg stopped reading frames (is its libx264 missing?)\n");
                ffmpeg.wait();
                return std::nullopt;
            }
        }
    }
    const int status = ffmpeg.wait();
    if (status != 0) {
        std::printf("ffmpeg failed (exit status %d)\n", status);
        return std::nullopt;
    }
    return (bench::childrenCpuSeconds() - childBefore) / frameCount;
}

}  // namespace

// The arguments scripts/bench passes to Google Benchmark programs don't apply here.
int main() {
    Pictures pictures;
    auto ours = oursPerFrame(pictures);
    if (!ours) return 0;
    std::printf("VideoEncoder H.264 %dx%d: %.3f ms CPU per frame over %d frames\n", width, height, *ours * 1e3,
                frameCount);
    auto baseline = ffmpegPerFrame(pictures);
    if (!baseline) return 0;
    std::printf("ffmpeg libx264 %dx%d: %.3f ms CPU per frame over %d frames\n", width, height, *baseline * 1e3,
                frameCount);
    if (*ours > 0) std::printf("ratio encode %.3f\n", *baseline / *ours);
    return 0;
}
