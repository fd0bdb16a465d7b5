// X connections opened and closed on many threads at once, as the capture,
// the input, the displays' queries and the screen-change watch do: libXext's
// one list of the extensions each connection set up, made at the first and
// freed after the last, stays whole. (Opened without the shared lock, a
// run of this size crashed in libXext or leaked a connection's entry.)

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/x11_displays.hpp"
#include "support/required_service.hpp"

namespace vestrel {
namespace {

TEST(X11Displays, ThreadsOpenAndCloseConnectionsAtOnce) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) VESTREL_SKIP_WITHOUT_SERVICE("no X display (scripts/services/xvfb starts one)");
    constexpr int threadCount = 8;
    constexpr int rounds = 40;
    std::atomic<int> opened{0};
    std::atomic<int> withXFixes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                Display* display = openXDisplay("");
                if (!display) continue;
                ++opened;
                int event = 0, error = 0;
                if (XFixesQueryExtension(display, &event, &error)) ++withXFixes;
                XSync(display, False);
                closeXDisplay(display);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(opened, threadCount * rounds);
    EXPECT_EQ(withXFixes, threadCount * rounds) << "every connection has its extensions set up";
}

}  // namespace
}  // namespace vestrel
