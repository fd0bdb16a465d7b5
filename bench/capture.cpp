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
#include "platform/screen_grabber.hpp"
#include "session/frame_converter.hpp"

namespace {

using namespace vestrel;

constexpr int width = 1920;
constexpr int height = 1200;
constexpr int frameCount = 300;

// Xvfb on a free display number it picks itself; stopped on destruction.
class PrivateXvfb {
public:
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(fds[1]);
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* args[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
                              nullptr};
        const int spawned =
            posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    const std::string& display() const { return display_; }  // empty: not running

private:
    pid_t pid_ = -1;
    std::string display_;
};

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The arguments scripts/bench passes to Google Benchmark programs don't apply here.
int main() {
    PrivateXvfb xvfb;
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
