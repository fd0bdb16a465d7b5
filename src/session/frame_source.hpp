#pragma once
// FrameSource: where a viewer session gets its pictures and sound from, the
// real display (ScreenCaptureSource) or the drawn test picture (DemoSource).
//
// The owner sets the callbacks before start. onFrame and onAudio run on the
// source's own threads, onStopped wherever the source learns it stopped; no
// lock of the source is held while they run. Each source starts at most once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "session/frame.hpp"
#include "wire/host_payloads.hpp"
#include "wire/media_packets.hpp"

namespace vestrel {

class FrameSource {
public:
    using StartCompletion = std::function<void(Result<void>)>;
    using StopCompletion = std::function<void()>;
    // The image, or nullptr when none could be taken.
    using SnapshotCompletion = std::function<void(FrameRef)>;

    virtual ~FrameSource() = default;

    // A delivered frame never changes afterwards; presentation times are on
    // the media clock, in microseconds.
    std::function<void(FrameRef frame, int64_t presentationMicros)> onFrame;
    std::function<void(AudioPacket packet)> onAudio;
    // The reason the source stopped by itself.
    std::function<void(std::string reason)> onStopped;

    // Begins delivering frames of width × height pixels at most
    // framesPerSecond a second (and sound when audio is true). The base
    // succeeds at once.
    virtual void start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond,
                       bool audio, StartCompletion done);
    // After done runs nothing more is captured. Never fails.
    virtual void stop(StopCompletion done);
    // One still picture (BGRA) at most maxWidth pixels wide, without the
    // pointer; independent of a running stream. Never fails.
    virtual void snapshot(const DisplayInfo& display, int64_t maxWidth, SnapshotCompletion done);
    // The display a started stream really shows, when the source knows it
    // (a capture may fall back to another display than the one asked for);
    // none: the one asked for. Any thread.
    virtual std::optional<uint32_t> streamedDisplay() { return std::nullopt; }
};

}  // namespace vestrel
