#include "platform/screen_change_monitor.hpp"

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

namespace vestrel {
namespace {

// The monitor's own X connection must never keep the host waiting: started
// on a real display or on none, it stops at once and reports nothing unasked.
TEST(ScreenChangeMonitor, StartsAndStopsWithOrWithoutADisplay) {
    std::vector<std::string> displays = {":vestrel-no-such-display"};
    if (const char* display = std::getenv("DISPLAY")) displays.push_back(display);
    for (const auto& name : displays) {
        std::atomic<int> changes{0};
        XRandrScreenChangeMonitor monitor(name);
        monitor.start([&] { ++changes; });
        monitor.stop();
        monitor.stop();  // a second stop is harmless
        EXPECT_EQ(changes, 0) << name;
    }
}

}  // namespace
}  // namespace vestrel
