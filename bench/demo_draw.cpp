// Drawing one 1920 × 1200 test-picture frame against the 16.7 ms budget of a
// 60 Hz frame. The baseline sleeps for the budget, so the ratio is budget
// over drawing time (goal: at least 4, under a quarter of the budget).

#include <chrono>
#include <thread>

#include "ratio.hpp"
#include "session/demo_painter.hpp"

namespace {

void FrameBudget(benchmark::State& state) {
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::microseconds(16'667));
}
BENCHMARK(FrameBudget)->UseRealTime()->Iterations(20);

void DrawTestPicture(benchmark::State& state) {
    vestrel::DemoPainter painter("Bench Mac");
    std::unique_ptr<vestrel::Frame> frame = vestrel::Frame::make(vestrel::PixelFormat::bgra, 1920, 1200);
    vestrel::DemoState demo;
    demo.ripples.push_back({{0.3, 0.3}, 0.1});
    double t = 0;
    painter.paint(*frame, demo, true, t);  // makes the layers, once per size
    for (auto _ : state) {
        painter.paint(*frame, demo, true, t);
        t += 1.0 / 60;
    }
}
BENCHMARK(DrawTestPicture)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(argc, argv, {{"draw", "FrameBudget/iterations:20/real_time", "DrawTestPicture/iterations:100/real_time"}});
}
