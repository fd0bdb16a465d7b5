/*
 * Streams one display and takes single pictures, with the blocking work behind asynchronous calls.
 * A start picks the monitor, opens a grabber and launches a video thread and, if asked, an audio
 * thread, both working on one Stream; a stop raises its flag and joins them. Snapshots use a
 * grabber of their own and need no running stream. Queued jobs reach the source through Life and
 * hold its lock while they use it, so they run one at a time for a source.
 */
#include "session/screen_capture_source.hpp"

#include <cairo.h>
#include <pthread.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"
#include "session/audio_packets.hpp"
#include "session/frame_converter.hpp"
#include "session/media_clock.hpp"

namespace vestrel {

const char* const ScreenCaptureSource::noDisplayMessage = "That display isn't available any more.";
const char* const ScreenCaptureSource::goneMessage = "The capture ended before it started.";

namespace {

constexpr size_t queueDepth = 6;

}  // namespace

// What the capture threads of one start share. They hold a plain reference to it, so it may be
// freed only after both are joined; destroying a std::thread that is still joinable would also end
// the process.
struct ScreenCaptureSource::Stream {
    std::atomic<bool> stopping{false};
    ScreenMonitor monitor;
    int width = 0;
    int height = 0;
    int64_t framesPerSecond = 1;
    std::unique_ptr<ScreenGrabber> grabber;
    std::shared_ptr<FramePool> pool;
    std::thread video;
    std::thread audio;
};

ScreenCaptureSource::ScreenCaptureSource()
    : ScreenCaptureSource(ShareableContent::shared(), [] { return openX11ScreenGrabber(); },
                          [] { return openPulseMonitorCapture(); }) {}

ScreenCaptureSource::ScreenCaptureSource(ShareableContent& content, GrabberFactory openGrabber, SoundFactory openSound)
    : content_(content),
      openGrabber_(std::move(openGrabber)),
      openSound_(std::move(openSound)),
      life_(std::make_shared<Life>()) {
    life_->source = this;
}

ScreenCaptureSource::~ScreenCaptureSource() {
    {
        // Waits for a job using the source; later ones find it gone.
        std::lock_guard guard(life_->lock);
        life_->source = nullptr;
    }
    stopNow();
}

Result<ScreenMonitor> ScreenCaptureSource::pickMonitor(uint32_t id, bool fresh) {
    if (fresh) content_.invalidate(false);
    auto content = content_.current();
    if (!content) return content.error();
    for (const auto& monitor : *content) {
        if (monitor.id == id) return monitor;
    }
    // A display that even a fresh look doesn't find has gone: the first one
    // is shown instead (streamedDisplay() says which, so input can follow).
    if (fresh && !content->empty()) return content->front();
    return makeError(noDisplayMessage);
}

Result<void> ScreenCaptureSource::startNow(const DisplayInfo& display, int64_t width, int64_t height,
                                           int64_t framesPerSecond, bool audio) {
    if (width < 2 || height < 2 || width > maxFrameSide || height > maxFrameSide) {
        return makeError("The picture size " + std::to_string(width) + "×" + std::to_string(height) +
                         " can't be captured.");
    }
    Result<ScreenMonitor> monitor = pickMonitor(display.id, false);
    // The kept list may be out of date, so a miss or a failed fetch is tried once more with a new
    // one. That second try fails only if the fetch does or finds no display at all.
    if (!monitor) monitor = pickMonitor(display.id, true);
    if (!monitor) return monitor.error();
    auto grabber = openGrabber_();
    if (!grabber) return grabber.error();
    auto stream = std::make_unique<Stream>();
    stream->monitor = *monitor;
    // Rounded down to even, as I420 halves both sides for its chroma planes: 1367 becomes 1366.
    // The check above keeps the result at 2 or more.
    stream->width = static_cast<int>(width) & ~1;
    stream->height = static_cast<int>(height) & ~1;
    stream->framesPerSecond = std::clamp<int64_t>(framesPerSecond, 1, 240);
    stream->grabber = std::move(*grabber);
    stream->pool = FramePool::make(PixelFormat::i420, stream->width, stream->height, queueDepth);
    if (!stream->pool) return makeError("The picture size can't be captured.");
    // Moving the unique_ptr into stream_ later leaves the Stream itself where it is, so the
    // threads' reference stays valid.
    Stream* raw = stream.get();
    raw->video = std::thread([this, raw] { captureVideo(*raw); });
    if (audio) raw->audio = std::thread([this, raw] { captureAudio(*raw); });
    std::lock_guard guard(streamLock_);
    if (stream_) {
        // A start per source: a second one replaces nothing.
        raw->stopping = true;
        raw->video.join();
        if (raw->audio.joinable()) raw->audio.join();
        return makeError("This capture has already started.");
    }
    stream_ = std::move(stream);
    return {};
}

void ScreenCaptureSource::stopNow() {
    std::unique_ptr<Stream> stream;
    {
        // Taken out under the lock but joined outside it, so streamedDisplay() needn't wait for
        // the threads. A second stop finds nothing and returns at once.
        std::lock_guard guard(streamLock_);
        stream = std::move(stream_);
    }
    if (!stream) return;
    stream->stopping = true;
    // A thread that ended by itself after an error still has to be joined; the audio one isn't
    // joinable when the start asked for no sound. The loops test the flag once a round, so a join
    // can wait for a grab, sleep or sound read in progress.
    if (stream->video.joinable()) stream->video.join();
    if (stream->audio.joinable()) stream->audio.join();
}

void ScreenCaptureSource::start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond,
                                bool audio, StartCompletion done) {
    // The job copies the shared_ptr to Life, so the lock it takes outlives the source. The error
    // set at first stands if the source has gone.
    boost::asio::post(sharedWorkerPool(), [life = life_, display, width, height, framesPerSecond, audio, done] {
        Result<void> result = makeError(goneMessage);
        {
            std::lock_guard guard(life->lock);
            if (life->source) result = life->source->startNow(display, width, height, framesPerSecond, audio);
        }
        // Called after the lock is released: a completion that destroys the source would otherwise
        // wait for that lock on the very thread holding it.
        if (done) done(std::move(result));
    });
}

void ScreenCaptureSource::stop(StopCompletion done) {
    boost::asio::post(sharedWorkerPool(), [life = life_, done] {
        {
            std::lock_guard guard(life->lock);
            if (life->source) life->source->stopNow();  // a source that's gone stopped as it went
        }
        if (done) done();
    });
}

void ScreenCaptureSource::snapshot(const DisplayInfo& display, int64_t maxWidth, SnapshotCompletion done) {
    boost::asio::post(sharedWorkerPool(), [life = life_, display, maxWidth, done] {
        FrameRef image;
        {
            std::lock_guard guard(life->lock);
            if (life->source) image = life->source->snapshotNow(display, maxWidth);
        }
        if (done) done(std::move(image));
    });
}

std::optional<uint32_t> ScreenCaptureSource::streamedDisplay() {
    std::lock_guard guard(streamLock_);
    if (!stream_) return std::nullopt;
    return stream_->monitor.id;
}

void ScreenCaptureSource::streamStopped(const std::string& reason) {
    hostLog().error("Capture stopped: {}", reason);
    if (onStopped) onStopped(reason);
}

void ScreenCaptureSource::captureVideo(Stream& stream) {
    pthread_setname_np(pthread_self(), "capture.video");
    FrameConverter converter;
    // The last picture converted, as raw grabbed bytes. Empty at first, so the first picture
    // counts as changed.
    std::vector<uint8_t> previous;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / static_cast<double>(stream.framesPerSecond)));
    auto next = std::chrono::steady_clock::now();
    while (!stream.stopping) {
        auto picture = stream.grabber->grab(stream.monitor.rect, true);
        if (!picture) {
            streamStopped(picture.error().message);
            return;
        }
        const size_t bytes = static_cast<size_t>(picture->stride) * picture->height;
        const bool changed = previous.size() != bytes || std::memcmp(previous.data(), picture->data, bytes) != 0;
        if (changed) {
            std::shared_ptr<Frame> frame = stream.pool->acquire();
            if (frame && converter.convert(PackedPicture{picture->data, picture->stride, picture->width,
                                                         picture->height},
                                           *frame)) {
                // Remembered only once converted: if the pool gives no frame or the conversion
                // fails, the same picture still counts as changed and is tried again at the next
                // tick.
                previous.assign(picture->data, picture->data + bytes);
                if (onFrame) onFrame(FrameRef(std::move(frame)), mediaClockMicros());
            }
        }
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        // A late tick restarts the schedule from now instead of catching up in a burst: at 60
        // frames a second, a round of 40 ms misses its 16.7 ms deadline, so the next grab follows
        // at once and the one after is due 16.7 ms later.
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
}

void ScreenCaptureSource::captureAudio(Stream& stream) {
    pthread_setname_np(pthread_self(), "capture.audio");
    auto sound = openSound_();
    if (!sound) {
        hostLog().info("Streaming without sound: {}", sound.error().message);
        return;
    }
    while (!stream.stopping) {
        auto chunk = (*sound)->read();
        if (!chunk) {
            hostLog().info("Sound stopped: {}", chunk.error().message);
            return;
        }
        // Samples are interleaved, so a frame is one sample for each channel. The buffer below
        // takes its size in bytes and points into chunk, which must live until audioPacket
        // returns.
        const size_t frames = chunk->samples.size() / SoundCapture::channels;
        std::vector<FloatBuffer> buffers{{chunk->samples.data(), chunk->samples.size() * sizeof(float), 2}};
        auto packet = audioPacket(buffers, frames, chunk->presentationMicros);
        if (packet && onAudio) onAudio(std::move(*packet));
    }
}

std::pair<int, int> ScreenCaptureSource::snapshotSize(int64_t pixelWidth, int64_t pixelHeight, int64_t maxWidth) {
    if (maxWidth <= 0 || pixelHeight <= 0) return {0, 0};
    // Shrinks to maxWidth but never enlarges: 2560 × 1440 with a limit of 640 gives 0.25, so 640 ×
    // 360. A width of 0 counts as 1 here to avoid dividing by zero, and is turned down below.
    const double scale =
        std::min(static_cast<double>(maxWidth) / static_cast<double>(std::max<int64_t>(pixelWidth, 1)), 1.0);
    const double width = std::trunc(static_cast<double>(pixelWidth) * scale);
    const double height = std::trunc(scale * static_cast<double>(pixelHeight));
    if (width < 1 || height < 1 || width > maxFrameSide || height > maxFrameSide) return {0, 0};
    return {static_cast<int>(width), static_cast<int>(height)};
}

FrameRef ScreenCaptureSource::snapshotNow(const DisplayInfo& display, int64_t maxWidth) {
    auto content = content_.current();
    if (!content || content->empty()) return nullptr;
    ScreenMonitor monitor = content->front();
    for (const auto& candidate : *content) {
        if (candidate.id == display.id) monitor = candidate;
    }
    const auto [width, height] = snapshotSize(monitor.rect.width, monitor.rect.height, maxWidth);
    if (width == 0) return nullptr;
    // One grabber serves every snapshot of this source: a fresh one would
    // share a fresh image with the X server, whose first read of it holds the
    // whole server (every program's windows) for tens of milliseconds.
    std::lock_guard guard(snapshotLock_);
    if (!snapshotGrabber_) {
        auto opened = openGrabber_();
        if (!opened) return nullptr;
        snapshotGrabber_ = std::move(*opened);
    }
    // The lock stays held through the drawing below, so no other snapshot can use this grabber
    // while cairo reads its picture.
    auto picture = snapshotGrabber_->grab(monitor.rect, false);
    if (!picture) {
        snapshotGrabber_.reset();  // opened afresh for the next snapshot
        return nullptr;
    }
    std::shared_ptr<Frame> image = Frame::make(PixelFormat::bgra, width, height);
    if (!image) return nullptr;
    // RGB24 ignores the fourth byte of a pixel, so the ARGB32 target comes out opaque whatever the
    // grab left there. Cairo's constructor wants non-const data, but the source is only read.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(picture->data), CAIRO_FORMAT_RGB24, picture->width, picture->height, picture->stride);
    cairo_surface_t* target = cairo_image_surface_create_for_data(image->planes[0], CAIRO_FORMAT_ARGB32, width,
                                                                  height, image->strides[0]);
    cairo_t* context = cairo_create(target);
    // Set before the source, because cairo ties a pattern to the transformation in effect when it
    // is set; the filter then goes on that pattern.
    cairo_scale(context, static_cast<double>(width) / picture->width, static_cast<double>(height) / picture->height);
    cairo_set_source_surface(context, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    return image;
}

}  // namespace vestrel
