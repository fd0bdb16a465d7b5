#pragma once
// DemoSource: the test picture as a frame source. It draws a synthetic
// desktop on its own timer (at most 30 frames a second) and shows the
// viewer's input on it instead of posting that input to the computer.
//
// Threads: the timer and drawing run on queue_ ("app.quintar.demo"); apply
// runs on the viewer connection's queue; snapshot on the caller's. `lock_`
// guards the state; drawing always works on a copy, outside the lock.
// Ticks and the times of frames and ripples come from the scheduler.
// Make it with std::make_shared: the timer holds it weakly.

#include <memory>
#include <mutex>
#include <string>

#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "session/demo_painter.hpp"
#include "session/demo_state.hpp"
#include "session/frame_source.hpp"
#include "session/media_clock.hpp"

namespace vestrel {

class DemoSource : public FrameSource, public std::enable_shared_from_this<DemoSource> {
public:
    DemoSource(std::string macName, std::shared_ptr<Scheduler> scheduler);
    ~DemoSource() override;

    void start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond, bool audio,
               StartCompletion done) override;
    void stop(StopCompletion done) override;
    void snapshot(const DisplayInfo& display, int64_t maxWidth, SnapshotCompletion done) override;

    void apply(const InputEvent& event);
    DemoState stateCopy() const;

    // 1 / min(fps, 30) seconds; a rate below 1 counts as 1.
    static Duration frameInterval(int64_t framesPerSecond);
    // The snapshot's size for a display and maxWidth (0 × 0 when none can be made).
    static std::pair<int, int> snapshotSize(const DisplayInfo& display, int64_t maxWidth);

private:
    void render();
    double now() const { return mediaSeconds(scheduler_->monotonicNow()); }

    const std::string macName_;
    const std::shared_ptr<Scheduler> scheduler_;
    DemoPainter painter_{macName_};  // used on queue_ only
    SerialQueue queue_{"app.quintar.demo"};
    mutable std::mutex lock_;  // guards everything below
    DemoState state_;
    ScheduledJob timer_;
    std::shared_ptr<FramePool> pool_;
    double pointWidth_ = 1440;
    double pointHeight_ = 900;
};

}  // namespace vestrel
