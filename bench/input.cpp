// Posting input on a private Xvfb: 10,000 pointer moves and 10,000 key taps
// through InputInjector (translation, lock, executor) against the same events
// as raw XTest calls in a loop, each flushed as it is made. Prints
// `ratio input VALUE`: raw time over ours. Without Xvfb it says so and prints
// no ratio.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "private_xvfb.hpp"
#include "ratio.hpp"
#include "base/serial_queue.hpp"
#include "base/scheduler.hpp"
#include "session/input/input_injector.hpp"
#include "session/input/spare_keys.hpp"
#include "platform/x11_displays.hpp"

extern char** environ;

namespace {

using namespace vestrel;

constexpr int kEvents = 10'000;

bench::PrivateXvfb* xvfb = nullptr;

double position(int i) { return (i % 997) / 997.0; }

// Both sides run in turns, in chunks of a tenth, so a slow moment of a shared
// machine falls on both; each chunk ends with a round trip, so the time
// includes the server handling what it was sent.
constexpr int kRounds = 10;
constexpr int kChunk = kEvents / kRounds;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double rawChunk(Display* display, KeyCode a, int width, int height) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChunk; ++i) {
        XTestFakeMotionEvent(display, 0, static_cast<int>(position(i) * width),
                             static_cast<int>(position(i + 500) * height), CurrentTime);
        XFlush(display);
    }
    for (int i = 0; i < kChunk; ++i) {
        XTestFakeKeyEvent(display, a, True, CurrentTime);
        XFlush(display);
        XTestFakeKeyEvent(display, a, False, CurrentTime);
        XFlush(display);
    }
    XSync(display, False);
    return seconds(start);
}

double injectorChunk(InputInjector& injector) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChunk; ++i) injector.handle(InputEvent::PointerAbsolute{position(i), position(i + 500)});
    for (int i = 0; i < kChunk; ++i) {
        injector.handle(InputEvent::Key{0, true, 0, false});
        injector.handle(InputEvent::Key{0, false, 0, false});
    }
    // A relative move reads the pointer: a round trip, as the baseline's XSync.
    injector.handle(InputEvent::PointerRelative{0, 0});
    return seconds(start);
}

// 10,000 moves and 10,000 taps per iteration; the time of one side is reported.
void compare(benchmark::State& state, bool reportInjector) {
    Display* display = openXDisplay(xvfb->display());
    auto executor = makeX11InputExecutor(xvfb->display());
    if (!display || !executor->isConnected()) {
        if (display) closeXDisplay(display);
        state.SkipWithError("no display");
        return;
    }
    const int width = DisplayWidth(display, 0), height = DisplayHeight(display, 0);
    const KeyCode a = XKeysymToKeycode(display, XK_a);
    // Only keys on the keyboard are typed here: the spare keys stay unused.
    const std::string name = xvfb->display();
    auto spareKeys = SpareKeys::make(std::make_shared<QueueScheduler>(), [name] { return makeX11InputExecutor(name); });
    InputInjector injector(executor, std::make_shared<X11DisplayServer>(name), spareKeys);
    for (auto _ : state) {
        double raw = 0, ours = 0;
        for (int round = 0; round < kRounds; ++round) {
            raw += rawChunk(display, a, width, height);
            ours += injectorChunk(injector);
        }
        state.SetIterationTime(reportInjector ? ours : raw);
    }
    closeXDisplay(display);
}

void rawXTest(benchmark::State& state) { compare(state, false); }
void injector(benchmark::State& state) { compare(state, true); }

BENCHMARK(rawXTest)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(injector)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    bench::PrivateXvfb server(1920, 1080);
    if (server.display().empty()) {
        std::printf("input benchmark not run: Xvfb couldn't be started (install xvfb)\n");
        return 0;
    }
    xvfb = &server;
    const int result = bench::runWithRatios(
        argc, argv, {{"input", "rawXTest/min_time:1.000/manual_time", "injector/min_time:1.000/manual_time"}});
    // The spare keys' last jobs end while the X server still runs.
    stopSharedWorkerPool();
    return result;
}
