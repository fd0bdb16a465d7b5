#pragma once
// waitFor: calls `probe` until it returns a value (or true), for states
// nothing reports (a process gone, bytes in a kernel buffer, an object let
// go, a window the X server shows); what it returned last, once the timeout
// passed. Where a callback reports the event, wait on an Inbox instead.

#include <chrono>
#include <thread>

namespace vestrel::test {

template <class Probe>
auto waitFor(Probe probe, std::chrono::milliseconds timeout = std::chrono::seconds(5)) -> decltype(probe()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto result = probe();
        if (result || std::chrono::steady_clock::now() >= deadline) return result;
        // sleeps: between looks at a state that no callback reports
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace vestrel::test
