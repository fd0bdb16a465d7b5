#pragma once
// ScreenCaptureSource: a real display, captured from the X server, with the
// computer's sound from PulseAudio. Frames are grabbed on a thread of their
// own ("capture.video") at most framesPerSecond times a second; a tick whose
// picture didn't change delivers nothing, as a still screen should. Each
// delivered frame is a converted copy from a pool, never the shared-memory
// image itself. Sound runs on "capture.audio"; without a sound server the
// picture goes on without sound.
//
// start, stop and snapshot do their work on the shared worker pool; a source
// destroyed with one of them queued is never touched by it: the job finds it
// gone and completes (a start with goneMessage, a snapshot with no image).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/screen_grabber.hpp"
#include "platform/sound_capture.hpp"
#include "session/frame_source.hpp"
#include "session/shareable_content.hpp"

namespace vestrel {

class ScreenCaptureSource : public FrameSource {
public:
    // "That display isn't available any more."
    static const char* const noDisplayMessage;
    // A start that was still queued when its source went away.
    static const char* const goneMessage;

    using GrabberFactory = std::function<Result<std::unique_ptr<ScreenGrabber>>()>;
    using SoundFactory = std::function<Result<std::unique_ptr<SoundCapture>>()>;

    ScreenCaptureSource();
    ScreenCaptureSource(ShareableContent& content, GrabberFactory openGrabber, SoundFactory openSound);
    ~ScreenCaptureSource() override;

    void start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond, bool audio,
               StartCompletion done) override;
    void stop(StopCompletion done) override;
    void snapshot(const DisplayInfo& display, int64_t maxWidth, SnapshotCompletion done) override;

    // start's work, run on the caller's thread.
    Result<void> startNow(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond,
                          bool audio);
    void stopNow();
    FrameRef snapshotNow(const DisplayInfo& display, int64_t maxWidth);

    // The display the running stream captures: the one asked for, or the
    // first display when a fresh look no longer finds that one. None when
    // not streaming. Any thread.
    std::optional<uint32_t> streamedDisplay() override;

    // The snapshot size for a display of width × height pixels (0 × 0: none).
    static std::pair<int, int> snapshotSize(int64_t pixelWidth, int64_t pixelHeight, int64_t maxWidth);

private:
    struct Stream;
    // What queued jobs hold instead of the source: they find it gone, or
    // keep it from going until they are done with it.
    struct Life {
        std::mutex lock;
        ScreenCaptureSource* source = nullptr;
    };
    Result<ScreenMonitor> pickMonitor(uint32_t id, bool fresh);
    void captureVideo(Stream& stream);
    void captureAudio(Stream& stream);
    void streamStopped(const std::string& reason);

    ShareableContent& content_;
    GrabberFactory openGrabber_;
    SoundFactory openSound_;
    std::mutex streamLock_;
    std::unique_ptr<Stream> stream_;
    std::mutex snapshotLock_;
    std::unique_ptr<ScreenGrabber> snapshotGrabber_;  // kept from snapshot to snapshot
    std::shared_ptr<Life> life_;
};

}  // namespace vestrel
