#pragma once
// VideoEncoder: frames in, H.264 or HEVC VideoPackets out, tuned for low
// latency (no frame reordering, zero-latency tuning, speed over quality).
//
// Threads: encode, requestKeyFrame and setBitrate may be called from the
// owner's queue; the codec itself lives on the encoder's own thread, which
// also calls onPacket. Set onPacket before the first encode. Destroying the
// encoder waits for the frame in progress and drops the rest: no packet is
// reported after the destructor returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "session/frame.hpp"
#include "session/worker_thread.hpp"
#include "wire/media_packets.hpp"

namespace vestrel {

class VideoEncoder {
public:
    // Why an encoder couldn't be made: the codec library's status.
    struct Failure {
        int32_t status = 0;
        // "create(<status>)", as a viewer sees it.
        std::string text() const { return "create(" + std::to_string(status) + ")"; }
    };

    // Width and height must be even, 16 to 16384; the frame rate is clamped to
    // 1..1000 and the bit rate to 10 kbit/s..1 Gbit/s.
    static std::variant<std::unique_ptr<VideoEncoder>, Failure> make(int64_t width, int64_t height,
                                                                     int64_t framesPerSecond, int64_t bitrate,
                                                                     VideoCodec codec);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    std::function<void(VideoPacket)> onPacket;

    // Submits one frame (any size and format; it is scaled to the encoder's).
    void encode(FrameRef frame, int64_t presentationMicros);
    // The next encoded frame will be a key frame (an IDR); several requests
    // between two frames give one key frame.
    void requestKeyFrame();
    // Applies a new average rate and a data-rate limit of 1.5 times that rate
    // over four frame times, on the running codec and without a key frame.
    // Returns the window of the limit in seconds.
    double setBitrate(int64_t bitsPerSecond);
    int64_t bitrate() const;

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    int64_t framesPerSecond() const { return framesPerSecond_; }
    VideoCodec codec() const { return codec_; }

    // The window of the data-rate limit for a frame rate: four frame times.
    static double limitWindowSeconds(int64_t framesPerSecond);
    // Frames queued for the encoder thread and not yet started.
    size_t framesWaiting() const { return worker_.pending(); }

    struct Engine;  // the encoder thread's state

private:
    VideoEncoder(int64_t width, int64_t height, int64_t fps, VideoCodec codec, std::shared_ptr<Engine> engine);
    void deliver(VideoPacket packet);

    int64_t width_;
    int64_t height_;
    int64_t framesPerSecond_;
    VideoCodec codec_;
    std::shared_ptr<Engine> engine_;
    WorkerThread worker_;  // last: it joins before anything above goes
};

}  // namespace vestrel
