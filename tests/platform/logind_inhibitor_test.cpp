#include "platform/power_inhibitor.hpp"
#include "support/required_service.hpp"
#include "support/wait_for.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

namespace vestrel {
namespace {

// A stand-in for logind on a private system bus: answers Inhibit with the
// write end of a pipe and keeps the read end, which sees end of file once
// every copy of the inhibitor descriptor is closed.
class FakeLogind {
public:
    FakeLogind() {
        if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) return;
        if (sd_bus_open_system(&bus_) < 0) return;
        // Another test of this run may hold the name for a moment (wait for
        // it); a real logind never lets it go.
        auto owned = [&] { return sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0; };
        if (!test::waitFor(owned, std::chrono::seconds(20))) return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     vtable, this) < 0) {
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (readEnd_ >= 0) ::close(readEnd_);
    }

    bool ready() const { return ready_; }
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }
    // True once the holder closed its descriptor.
    bool released(int waitMilliseconds) {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = readEnd_;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, waitMilliseconds) <= 0) return false;
        char byte;
        return ::read(fd, &byte, 1) == 0;
    }

private:
    static int inhibit(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* fake = static_cast<FakeLogind*>(self);
        const char *what, *who, *why, *mode;
        int result = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
        if (result < 0) return result;
        int fds[2];
        if (::pipe(fds) != 0) return -errno;
        {
            std::lock_guard lock(fake->mutex_);
            fake->request_ = std::string(what) + "|" + who + "|" + why + "|" + mode;
            fake->readEnd_ = fds[0];
        }
        result = sd_bus_reply_method_return(message, "h", fds[1]);
        ::close(fds[1]);
        return result;
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
    int readEnd_ = -1;
};

TEST(LogindPowerInhibitor, HoldsAnIdleInhibitorUntilReleased) {
    FakeLogind logind;
    if (!logind.ready()) VESTREL_SKIP_WITHOUT_SERVICE("No private system bus to stand in for logind on");
    LogindPowerInhibitor inhibitor;
    auto hold = inhibitor.take("PreventUserIdleSystemSleep", "Vestrel Host keeps this Mac reachable from your devices");
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(logind.request(), "idle|Vestrel Host|Vestrel Host keeps this Mac reachable from your devices|block");
    EXPECT_FALSE(logind.released(100));
    hold.reset();
    EXPECT_TRUE(logind.released(5000));
}

}  // namespace
}  // namespace vestrel
