// A viewer that floods the host with pointer moves, key presses and stream
// requests, then resets its connection: what it sent ends with it. Driven
// over a real loopback connection, with input posted on an X server of the
// test's own and read back by a client window there.

#include "session/input/input_injector.hpp"

// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "support/x_input_window.hpp"
#include "viewer_xvfb_fixture.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

// Frame sources that take a moment to start and stop, as a capture does, and
// count how many are alive at once.
struct SourceCount {
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
    std::atomic<int> made{0};
};

class CountedSource final : public FrameSource {
public:
    explicit CountedSource(std::shared_ptr<SourceCount> count) : count_(std::move(count)) {
        ++count_->made;
        const int alive = ++count_->alive;
        int most = count_->most;
        while (alive > most && !count_->most.compare_exchange_weak(most, alive)) {
        }
    }
    ~CountedSource() override { --count_->alive; }
    void start(const DisplayInfo&, int64_t, int64_t, int64_t, bool, StartCompletion done) override {
        std::this_thread::sleep_for(3ms);  // sleeps: the work of opening a capture
        done({});
    }
    void stop(StopCompletion done) override {
        std::this_thread::sleep_for(3ms);  // sleeps: the work of closing it
        done();
    }

private:
    std::shared_ptr<SourceCount> count_;
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads every event that reaches the client window on a thread of its own,
// keeping the latest server time of an input event, and of the answer to
// askServerTime once asked.
class InputWatch {
public:
    explicit InputWatch(XInputWindow& client) : client_(client), thread_([this] { run(); }) {}
    ~InputWatch() {
        stop_ = true;
        thread_.join();
    }
    // The server's time now, as the watch's next PropertyNotify tells it.
    void markReset() { askTime_ = true; }
    std::optional<Time> resetTime() const {
        return haveResetTime_ ? std::optional<Time>(resetTime_.load()) : std::nullopt;
    }
    Time lastInput() const { return lastInput_; }
    int inputs() const { return inputs_; }

private:
    void run() {
        Display* display = client_.display();
        while (!stop_) {
            if (askTime_.exchange(false)) client_.askServerTime();
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                switch (event.type) {
                    case MotionNotify:
                        note(event.xmotion.time);
                        break;
                    case KeyPress:
                    case KeyRelease:
                        note(event.xkey.time);
                        break;
                    case ButtonPress:
                    case ButtonRelease:
                        note(event.xbutton.time);
                        break;
                    case PropertyNotify:
                        if (!haveResetTime_) {
                            resetTime_ = event.xproperty.time;
                            haveResetTime_ = true;
                        }
                        break;
                    case MappingNotify:
                        XRefreshKeyboardMapping(&event.xmapping);
                        break;
                    default:
                        break;
                }
            }
            pollfd readable{ConnectionNumber(display), POLLIN, 0};
            ::poll(&readable, 1, 10);
        }
    }
    void note(Time time) {
        ++inputs_;
        lastInput_ = time;  // server times only grow
    }

    XInputWindow& client_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> askTime_{false};
    std::atomic<bool> haveResetTime_{false};
    std::atomic<Time> resetTime_{0};
    std::atomic<Time> lastInput_{0};
    std::atomic<int> inputs_{0};
    std::thread thread_;
};

class ViewerFloodE2E : public ViewerOnXvfbE2E {
protected:
    void SetUp() override {
        ViewerOnXvfbE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        client = std::make_unique<XInputWindow>(xvfb->name());
        ASSERT_TRUE(client->ok());
    }
    void TearDown() override {
        watch.reset();
        client.reset();
        ViewerSessionE2E::TearDown();
    }

    ViewerSession::Services floodServices() {
        auto services = testPictureServices();
        services.activeDisplays = [] { return std::vector<DisplayInfo>{testDisplay(7, 1280, 800, true)}; };
        services.makeInjector = injectorOnXvfb();
        services.makeScreenSource = [count = sources]() -> std::shared_ptr<FrameSource> {
            return std::make_shared<CountedSource>(count);
        };
        services.makeEncoder = [](const EncoderSettings&) -> EncoderOrFailure {
            return std::unique_ptr<SessionEncoder>(std::make_unique<FakeEncoder>(std::make_shared<EncoderLog>()));
        };
        return services;
    }

    std::unique_ptr<XInputWindow> client;
    std::unique_ptr<InputWatch> watch;
    std::shared_ptr<SourceCount> sources = std::make_shared<SourceCount>();
};

TEST_F(ViewerFloodE2E, AViewerThatFloodsAndResetsLeavesNothingBehind) {
    auto watching = connect(floodServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    watch = std::make_unique<InputWatch>(*client);

    // About 2 s of everything at once, as fast as the host lets the socket take it.
    const auto floodEnd = Clock::now() + 2s;
    std::uint64_t round = 0;
    while (Clock::now() < floodEnd) {
        for (int i = 0; i < 50; ++i, ++round) {
            const double x = static_cast<double>(round % 97) / 97.0;
            viewer.sendInput(InputEvent(InputEvent::PointerAbsolute{x, 1.0 - x}));
            if (round % 4 == 0) {
                viewer.sendInput(InputEvent(InputEvent::Key{0, true, 0, false}));  // "a"
                viewer.sendInput(InputEvent(InputEvent::Key{0, false, 0, false}));
            }
            if (round % 10 == 0) {
                viewer.sendControl(streamRequest(640, 400, 30));
                viewer.sendControl(ControlMessage::StopStream{});
            }
        }
    }
    ASSERT_GT(watch->inputs(), 0) << "the flood's input reached the desktop";

    viewer.reset();
    watch->markReset();
    const double cpuAtReset = processCpuSeconds();
    const auto resetAt = Clock::now();

    // What the host still does a second after the reset.
    std::this_thread::sleep_until(resetAt + 1s);  // sleeps: measuring a period, not waiting for an event
    const double cpuAfterASecond = processCpuSeconds();
    // sleeps: the half second whose CPU time is measured
    std::this_thread::sleep_until(resetAt + 1500ms);
    const double idleCpu = processCpuSeconds() - cpuAfterASecond;

    ASSERT_TRUE(watch->resetTime()) << "the X server never told its time";
    const auto late = static_cast<std::int32_t>(watch->lastInput() - *watch->resetTime());
    EXPECT_LE(late, 100) << "an event reached the desktop " << late << " ms after the viewer reset its connection";
    EXPECT_LE(sources->most, 2) << "frame sources alive at once (" << sources->made << " made)";
    EXPECT_GE(sources->made, 1);
    EXPECT_LT(idleCpu, 0.1) << "the host still worked " << idleCpu << " s of CPU in half a second, "
                            << (cpuAfterASecond - cpuAtReset) << " s in the first second after the reset";
    watch.reset();  // the client's display is this thread's again
    EXPECT_TRUE(client->keysDown().empty()) << "a key stayed pressed";
}

}  // namespace
}  // namespace vestrel::test
