#include "session/demo_source.hpp"

#include <algorithm>
#include <cmath>

#include "session/demo_painter.hpp"
#include "session/media_clock.hpp"

namespace vestrel {

namespace {

// One being drawn, one queued for the encoder, one being encoded, one kept
// by the session for refinement.
constexpr size_t poolSize = 4;

}  // namespace

DemoSource::DemoSource(std::string macName, std::shared_ptr<Scheduler> scheduler)
    : macName_(std::move(macName)), scheduler_(std::move(scheduler)) {}

DemoSource::~DemoSource() { timer_.cancel(); }

Duration DemoSource::frameInterval(int64_t framesPerSecond) {
    const int64_t rate = std::clamp<int64_t>(framesPerSecond, 1, 30);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / static_cast<double>(rate)));
}

void DemoSource::start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond, bool,
                       StartCompletion done) {
    {
        std::lock_guard guard(lock_);
        pointWidth_ = display.pointWidth;
        pointHeight_ = display.pointHeight;
        // A size that can't be drawn leaves no pool: no frame is delivered.
        pool_ = (width > 0 && height > 0 && width <= maxFrameSide && height <= maxFrameSide)
                    ? FramePool::make(PixelFormat::bgra, static_cast<int>(width), static_cast<int>(height), poolSize)
                    : nullptr;
        timer_.cancel();
        std::weak_ptr<DemoSource> weakSelf = weak_from_this();
        timer_ = scheduler_->every(queue_, Duration::zero(), frameInterval(framesPerSecond), [weakSelf] {
            if (auto self = weakSelf.lock()) self->render();
        });
    }
    if (done) done(Result<void>{});
}

void DemoSource::stop(StopCompletion done) {
    {
        std::lock_guard guard(lock_);
        timer_.cancel();
    }
    // Done runs on the source's queue after a tick in progress, so nothing is
    // delivered after it; the painter's layers are freed until the next start.
    // Never waits for the queue: a caller on the shared pool would block a
    // worker, and at exit, with the pool stopped, would never return.
    queue_.async([self = shared_from_this(), done = std::move(done)] {
        self->painter_.forget();
        if (done) done();
    });
}

void DemoSource::render() {
    VESTREL_ASSERT_ON(queue_);
    std::shared_ptr<FramePool> pool;
    {
        std::lock_guard guard(lock_);
        pool = pool_;
    }
    if (!pool) return;
    std::shared_ptr<Frame> frame = pool->acquire();
    if (!frame) return;  // every frame is still held downstream: skip this tick
    const MonotonicTime time = scheduler_->monotonicNow();
    const double seconds = mediaSeconds(time);
    DemoState copy;
    {
        std::lock_guard guard(lock_);
        pruneRipples(state_, seconds);
        copy = state_;
    }
    painter_.paint(*frame, copy, true, seconds);
    if (onFrame) onFrame(FrameRef(std::move(frame)), mediaMicros(time));
}

std::pair<int, int> DemoSource::snapshotSize(const DisplayInfo& display, int64_t maxWidth) {
    const int64_t width = std::min<int64_t>(maxWidth, 960);
    if (width <= 0) return {0, 0};
    const double pointWidth = std::isfinite(display.pointWidth) ? std::max(1.0, display.pointWidth) : 1.0;
    const double pointHeight = std::isfinite(display.pointHeight) ? display.pointHeight : 0.0;
    const double height = std::trunc(pointHeight * static_cast<double>(width) / pointWidth);
    if (!(height >= 1) || height > maxFrameSide) return {0, 0};
    return {static_cast<int>(width), static_cast<int>(height)};
}

void DemoSource::snapshot(const DisplayInfo& display, int64_t maxWidth, SnapshotCompletion done) {
    const auto [width, height] = snapshotSize(display, maxWidth);
    std::shared_ptr<Frame> image = width > 0 ? Frame::make(PixelFormat::bgra, width, height) : nullptr;
    // A painter of its own: the stream's layers stay on the stream's thread
    // and at the stream's size.
    if (image) DemoPainter(macName_).paint(*image, stateCopy(), false, now());
    if (done) done(FrameRef(std::move(image)));
}

void DemoSource::apply(const InputEvent& event) {
    const double seconds = now();
    std::lock_guard guard(lock_);
    applyDemoInput(state_, event, seconds, pointWidth_, pointHeight_);
}

DemoState DemoSource::stateCopy() const {
    std::lock_guard guard(lock_);
    return state_;
}

}  // namespace vestrel
