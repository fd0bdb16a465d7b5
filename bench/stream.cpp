// A whole viewer stream of a 1920 × 1200 Xvfb screen whose picture changes
// every frame, at 60 frames a second, through a viewer session to a viewer
// over loopback: capture, conversion, encoding, sealing and sending.
//
// Prints `ratio latency VALUE`: one frame time at 60 fps (16.7 ms) over the
// median time from a frame's capture to its arrival at the viewer, and
// `ratio stream VALUE`: the CPU per frame of the ffmpeg tool grabbing the
// same screen with x11grab and encoding it with libx264 at the same settings
// (to /dev/null), over ours. Without Xvfb or ffmpeg it says so and prints no
// ratio.

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "agents/agent_host.hpp"
#include "child_process.hpp"
#include "connection/protocol_labels.hpp"
#include "private_xvfb.hpp"
#include "session/viewer/viewer_session.hpp"
#include "support/loopback.hpp"
#include "wire/coders.hpp"
#include "platform/x11_displays.hpp"

namespace {

using namespace vestrel;
using namespace std::chrono_literals;
namespace Labels = ProtocolLabels;

constexpr int width = 1920;
constexpr int height = 1200;
constexpr int fps = 60;
constexpr int measuredFrames = 300;

// Time since an arbitrary start, in microseconds, from a clock that never jumps back. The receiver
// in main subtracts a packet's presentationMicros from it, so both must count from the same clock.
int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A window over the whole screen whose colour changes every frame time.
class ChangingScreen {
public:
    // Leaves display_ null and starts no thread when the display can't be opened; ok() then tells
    // main to give up. The window is override-redirect, so no window manager can move or frame it,
    // and it covers the screen exactly. The thread starts last, once the window and the graphics
    // context it draws with exist.
    explicit ChangingScreen(const std::string& displayName) {
        display_ = openXDisplay(displayName);
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the flag ends the loop, the join waits out the last frame, and only then
    // is the display closed. No two threads use the connection at once, as the constructor is done
    // with it before the thread starts.
    ~ChangingScreen() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (display_) closeXDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

private:
    void run() {
        // Frames are timed against absolute deadlines, so the time spent drawing doesn't add up to
        // a slower rate. A frame that ends late is followed at once by the next one.
        auto next = std::chrono::steady_clock::now();
        for (unsigned long step = 0; running_; ++step) {
            // A moving band over a background that changes too: every frame differs everywhere.
            XSetForeground(display_, gc_, (step * 0x050301) & 0xFFFFFF);
            // Step 0 fills with black and step 1 with 0x050301.
            XFillRectangle(display_, window_, gc_, 0, 0, width, height);
            XSetForeground(display_, gc_, 0xFFFFFF - ((step * 0x030507) & 0xFFFFFF));
            // The band is 200 pixels wide and moves 37 to the right each frame: step 51 puts it at
            // x = 1887, partly off the screen, and step 52 at 1924 % 1920 = 4.
            XFillRectangle(display_, window_, gc_, static_cast<int>((step * 37) % width), 0, 200, height);
            // Sends the buffered drawing and waits until the server has carried it out, so a frame
            // is on the screen before the thread sleeps.
            XSync(display_, False);
            next += std::chrono::microseconds(1'000'000 / fps);
            std::this_thread::sleep_until(next);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{true};
};

// Shared by the receiver, which adds latencies in microseconds, and main, which switches measuring
// and waits on changed. The mutex guards both the list and the flag.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int64_t> latencies;
    bool measuring = false;
};

// Takes its own copy because it sorts, and turns microseconds into milliseconds. The index is
// rounded down: with 300 values, p = 0.5 gives 149 and p = 0.95 gives 284. The list must not be
// empty, or size() - 1 wraps around.
double percentile(std::vector<int64_t> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[index]) / 1000.0;
}

}  // namespace

// The arguments scripts/bench passes to Google Benchmark programs don't apply here.
int main() {
    // Declared before everything that draws on or captures the display, so it is destroyed after
    // them.
    bench::PrivateXvfb xvfb(width, height);
    if (xvfb.display().empty()) {
        std::printf("stream benchmark not run: Xvfb couldn't be started (install xvfb)\n");
        return 0;
    }
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ChangingScreen screen(xvfb.display());
    if (!screen.ok()) {
        std::printf("stream benchmark not run: the Xvfb display couldn't be opened\n");
        return 0;
    }

    // The host's channel on one end of a tuned loopback pair, a viewer's mirror image on the other.
    boost::asio::io_context context;
    auto sockets = test::makeTunedLoopbackPair(context);
    auto hostSide = FramedConnection::stream(std::move(sockets.accepted), "viewer");
    auto viewerSide = FramedConnection::stream(std::move(sockets.connected), "bench-viewer");
    auto hostToViewer = SymmetricKey::random();
    auto viewerToHost = SymmetricKey::random();
    // Each direction has its own key and label. The two sealers change places at the viewer's end,
    // so that what one end seals is opened with the same key and label at the other.
    auto host = SecureChannel::make(hostSide, {}, "bench",
                                    std::make_unique<FrameSealer>(hostToViewer, Labels::macToViewerDirection),
                                    std::make_unique<FrameSealer>(viewerToHost, Labels::viewerToMacDirection));
    auto viewer = SecureChannel::make(viewerSide, {}, "bench",
                                      std::make_unique<FrameSealer>(viewerToHost, Labels::viewerToMacDirection),
                                      std::make_unique<FrameSealer>(hostToViewer, Labels::macToViewerDirection));
    Arrivals arrivals;
    // Set before the connections start, so no packet can come in without a receiver. The latency
    // is taken before the lock, which keeps a wait for the mutex out of the figure. Anything but
    // video, and video outside the measured span, is ignored.
    viewer->setReceiver([&](SecureChannel::Incoming incoming, InboundTicket) {
        auto* packet = std::get_if<VideoPacket>(&incoming);
        if (!packet) return;
        const int64_t latency = nowMicros() - packet->presentationMicros;
        std::lock_guard guard(arrivals.mutex);
        if (!arrivals.measuring) return;
        arrivals.latencies.push_back(latency);
        arrivals.changed.notify_all();
    });
    viewerSide->start([viewer](FramedConnection::Event event) { viewer->receive(std::move(event)); });
    hostSide->start([host](FramedConnection::Event event) { host->receive(std::move(event)); });

    auto flags = std::make_shared<HostFlags>();
    flags->setCanControl(false);
    auto scheduler = std::make_shared<QueueScheduler>();
    AgentHost::Options agentOptions;
    agentOptions.scheduler = scheduler;
    ViewerSession::Services services;
    services.scheduler = scheduler;
    // The session needs an agent host, but no settings are applied to this one and the viewer asks
    // only for a stream, so it runs no commands.
    auto session = ViewerSession::make(host, flags, "Bench", AgentHost::create(agentOptions), services);
    session->start(HostInfo{});

    // Asks for the screen's own size and rate, and for H.264, to match what ffmpeg is given below.
    StreamRequest request;
    request.maxWidth = width;
    request.maxHeight = height;
    request.framesPerSecond = fps;
    request.quality = StreamQuality::automatic;
    request.codec = VideoCodec::h264;
    viewer->send(Wire::Kind::control, *Wire::encode(ControlMessage(request)));
    std::this_thread::sleep_for(2s);  // warm-up: capture, encoder and rate settle

    double cpuBefore = 0;
    {
        // The CPU reading is taken under the lock that opens the measurement, so the first counted
        // frame can't be recorded before it.
        std::lock_guard guard(arrivals.mutex);
        arrivals.measuring = true;
        cpuBefore = bench::processCpuSeconds();
    }
    const auto wallBefore = std::chrono::steady_clock::now();
    std::vector<int64_t> latencies;
    {
        std::unique_lock lock(arrivals.mutex);
        // At 60 fps, 300 frames take about 5 s; the 60 s limit only ends a stalled stream, whose
        // figures then rest on what did arrive. More than 300 may be there by the time the lock is
        // held again, so later sums divide by latencies.size().
        const bool complete = arrivals.changed.wait_for(
            lock, 60s, [&] { return arrivals.latencies.size() >= static_cast<size_t>(measuredFrames); });
        arrivals.measuring = false;
        latencies = arrivals.latencies;
        if (!complete) std::printf("only %zu frames arrived in 60 s\n", latencies.size());
    }
    // Covers the whole process, so the thread that draws the screen and the receiving viewer count
    // towards our cost too.
    const double cpu = bench::processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    host->framed()->close();
    viewerSide->close();
    // An empty job on each queue returns once the work queued before it has run. The receiver
    // refers to arrivals, which lives on main's stack.
    hostSide->queue().sync([] {});
    viewerSide->queue().sync([] {});
    // Also keeps an empty list away from the division and from percentile().
    if (latencies.size() < 10) {
        std::printf("stream benchmark failed: too few frames arrived\n");
        return 0;
    }
    const double ours = cpu / static_cast<double>(latencies.size());
    const double p50 = percentile(latencies, 0.5);
    const double p95 = percentile(latencies, 0.95);
    std::printf("viewer stream %dx%d at %d fps: %.1f frames/s arrived, capture to viewer p50 %.2f ms, p95 %.2f ms, "
                "%.3f ms CPU per frame\n",
                width, height, fps, static_cast<double>(latencies.size()) / wall, p50, p95, ours * 1e3);

    // 1920 × 1200 × 60 × 0.085 = 11,750,400 bit/s. The product before the division by 1000 passes
    // 32 bits, hence the cast at the start.
    const int64_t bitrate = static_cast<int64_t>(width) * height * fps * 85 / 1000;  // automatic: 0.085 bit/pixel
    const int64_t maxRate = bitrate * 3 / 2;
    // Four frame times at the highest rate: 17,625,600 × 4 / 60 = 1,175,040 bits.
    const int64_t buffer = maxRate * 4 / fps;
    // Read before ffmpeg starts, so that the difference after wait() leaves out what was counted
    // until now.
    const double childBefore = bench::childrenCpuSeconds();
    // The screen thread is still drawing, so ffmpeg grabs the same changing picture. It ends by
    // itself after 300 frames, which is why the baseline divides by measuredFrames.
    bench::ChildProcess ffmpeg(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate",
         std::to_string(fps), "-video_size", std::to_string(width) + "x" + std::to_string(height), "-i",
         xvfb.display(), "-frames:v", std::to_string(measuredFrames), "-pix_fmt", "yuv420p", "-c:v", "libx264",
         "-preset", "superfast", "-tune", "zerolatency", "-profile:v", "high", "-bf", "0", "-b:v",
         std::to_string(bitrate), "-maxrate", std::to_string(maxRate), "-bufsize", std::to_string(buffer),
         "-x264-params", "scenecut=0", "-f", "null", "/dev/null"},
        false);
    // Above 1 when the median frame arrives within one frame time: a p50 of 8 ms gives 16.67 / 8 =
    // 2.08. It doesn't depend on ffmpeg, so it is printed even when the baseline can't run.
    const double latencyRatio = (1000.0 / fps) / p50;
    if (!ffmpeg.started()) {
        std::printf("ffmpeg baseline not run (%s): install ffmpeg for ratio stream\n", ffmpeg.error().c_str());
        std::printf("ratio latency %.3f\n", latencyRatio);
        return 0;
    }
    const int status = ffmpeg.wait();
    const double baseline = (bench::childrenCpuSeconds() - childBefore) / measuredFrames;
    if (status != 0) {
        std::printf("ffmpeg x11grab with libx264 failed (exit status %d)\n", status);
    } else {
        std::printf("ffmpeg x11grab + libx264 %dx%d: %.3f ms CPU per frame\n", width, height, baseline * 1e3);
    }
    std::printf("ratio latency %.3f\n", latencyRatio);
    // A failed ffmpeg run may have stopped early, so its CPU time makes no ratio.
    if (status == 0 && ours > 0) std::printf("ratio stream %.3f\n", baseline / ours);
    return 0;
}
