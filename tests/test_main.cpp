// Every test program's entry. After the tests, the shared worker pool is
// stopped and joined before the process exits, as the application does at
// quit: work a test left in flight (a test picture's timer, a stop on its
// way) must not run while libraries' exit handlers free their own data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/serial_queue.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    vestrel::stopSharedWorkerPool();
    return result;
}
