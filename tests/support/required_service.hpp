#pragma once
// Tests that need a service scripts/test starts (Xvfb, D-Bus, avahi-daemon,
// PulseAudio) skip without it on a developer's machine, but in CI (the CI
// variable set) the service must be there: its absence fails the test, so a
// green run can't hide a service that never started.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace vestrel::test {

inline bool servicesRequired() {
    const char* ci = std::getenv("CI");
    if (!ci) return false;
    std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

}  // namespace vestrel::test

// Skips the test, or fails it in CI; returns from the calling function either way.
#define VESTREL_SKIP_WITHOUT_SERVICE(message)                                                       \
    do {                                                                                            \
        if (::vestrel::test::servicesRequired()) {                                                  \
            GTEST_FAIL() << message << " (CI is set: scripts/test must start this service)";        \
        } else {                                                                                    \
            GTEST_SKIP() << message;                                                                \
        }                                                                                           \
    } while (false)
