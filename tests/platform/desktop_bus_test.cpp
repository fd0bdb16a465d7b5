// The desktop services the host listens to and holds, against stand-ins on a
// private bus: logind's sleep signal and the desktop's screen saver.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/display_sleep_inhibitor.hpp"
#include "platform/session_events.hpp"
#include "support/inbox.hpp"
#include "support/platform/recording_power_inhibitor.hpp"
#include "support/required_service.hpp"
#include "support/wait_for.hpp"

namespace vestrel {
namespace {

// A connection to the private test bus that owns `name` and serves its
// objects on a thread of its own. Not ready when there is no private bus or
// a real service owns the name.
class BusService {
public:
    explicit BusService(const char* name) {
        // Without this variable sd_bus_open_system would turn to the machine's own system bus, so
        // the constructor gives up first.
        if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) return;
        if (sd_bus_open_system(&bus_) < 0) return;
        // Another test of this run may hold the name for a moment: wait for it.
        if (!test::waitFor([&] { return sd_bus_request_name(bus_, name, 0) >= 0; }, std::chrono::seconds(20))) return;
        ready_ = true;
    }
    // The loop in serve uses bus_ until it sees stop_, so the thread is joined before the
    // connection closes. The thread isn't joinable if serve was never called, and bus_ may be open
    // although ready_ is false.
    ~BusService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }
    // Takes no lock, so it is meant for setup before serve; after that, with() is the way to the
    // connection.
    sd_bus* bus() { return bus_; }
    void serve() {
        thread_ = std::thread([this] {
            while (!stop_) {
                // Taken anew on each pass and held through the wait, so with() gets its turn
                // between two passes.
                std::lock_guard lock(mutex_);
                // A positive result means something was processed and more may be queued, so the
                // wait is skipped.
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                // In microseconds: an idle pass sleeps at most 20 ms before it looks at stop_
                // again.
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    // Runs on the serving thread's lock, so sd-bus is used by one thread at a time.
    template <class Work>
    void with(Work work) {
        std::lock_guard lock(mutex_);
        work(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    // Atomic because the destructor sets it without taking the mutex.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread thread_;
};

TEST(SessionEvents, WakingFromLogindsSleepSignal) {
    BusService logind("org.freedesktop.login1");
    if (!logind.ready()) VESTREL_SKIP_WITHOUT_SERVICE("No private system bus to stand in for logind on");
    logind.serve();

    // Declared before events so that it outlives the listener, whose callback pushes into it.
    test::Inbox<int> woke;
    LogindSessionEvents events;
    events.start({.woke = [&] { woke.push(1); }, .activeChanged = nullptr});

    // The listener subscribes on its own thread; keep signalling until it hears one.
    bool heard = false;
    // A signal sent before the subscription exists is lost. Up to 50 rounds of 100 ms give the
    // listener about 5 s.
    for (int attempt = 0; attempt < 50 && !heard; ++attempt) {
        logind.with([](sd_bus* bus) {
            sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               1);  // going to sleep: not a wake
            sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               0);
        });
        heard = woke.wait(std::chrono::milliseconds(100)).has_value();
    }
    EXPECT_TRUE(heard);
    events.stop();
    // Counted after stop, so the comparison below covers just the signal that is sent next.
    std::size_t after = woke.size();
    logind.with([](sd_bus* bus) {
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 0);
    });
    // Gives a signal delivered by mistake 200 ms to show up; the size check alone could run too
    // early to see it.
    EXPECT_FALSE(woke.wait(std::chrono::milliseconds(200)).has_value());
    EXPECT_EQ(woke.size(), after);
}

TEST(SessionEvents, StopsPromptlyWithoutABus) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer from getenv. The pointer itself still tells
    // an unset variable from an empty one.
    std::string restore = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vestrel-test/bus", 1);
    {
        // The inner scope ends the listener while the dead address is still set.
        LogindSessionEvents events;
        events.start({});
        events.stop();
    }
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

// The desktop's screen saver: counts inhibits and releases.
struct ScreenSaverCalls {
    // Calls are added on the serving thread while the test thread reads, which is also why all()
    // returns a copy.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Runs on the serving thread, with context being the pointer registered along with the vtable. A
// negative return makes sd-bus answer the caller with an error.
int inhibit(sd_bus_message* message, void* context, sd_bus_error*) {
    const char *application, *reason;
    if (int result = sd_bus_message_read(message, "ss", &application, &reason); result < 0) return result;
    static_cast<ScreenSaverCalls*>(context)->add(std::string("Inhibit ") + application + " | " + reason);
    // The fixed cookie 42 must come back in UnInhibit, which shows that the release names the hold
    // it was given.
    return sd_bus_reply_method_return(message, "u", 42u);
}

int unInhibit(sd_bus_message* message, void* context, sd_bus_error*) {
    std::uint32_t cookie = 0;
    if (int result = sd_bus_message_read(message, "u", &cookie); result < 0) return result;
    static_cast<ScreenSaverCalls*>(context)->add("UnInhibit " + std::to_string(cookie));
    // An empty reply still has to be sent, because the caller may be waiting for it.
    return sd_bus_reply_method_return(message, "");
}

TEST(DisplaySleepInhibitor, HoldsTheDesktopScreenSaverOffUntilReleased) {
    BusService screenSaver("org.freedesktop.ScreenSaver");
    if (!screenSaver.ready()) VESTREL_SKIP_WITHOUT_SERVICE("No private bus to stand in for the desktop's screen saver on");
    ScreenSaverCalls calls;
    // Static because sd-bus keeps a pointer to the table and doesn't copy it.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UnInhibit", "u", "", unInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // Registered before serve starts the thread, since bus() is used here without the lock.
    ASSERT_GE(sd_bus_add_object_vtable(screenSaver.bus(), nullptr, "/org/freedesktop/ScreenSaver",
                                       "org.freedesktop.ScreenSaver", vtable, &calls),
              0);
    screenSaver.serve();

    // The private bus plays the session bus too.
    const char* savedSession = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string restore = savedSession ? savedSession : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), 1);

    auto idle = std::make_shared<RecordingPowerInhibitor>();
    DisplaySleepInhibitor inhibitor(idle, ":vestrel-no-such-display");
    auto hold = inhibitor.take("PreventUserIdleDisplaySleep", "A Vestrel viewer is connected");
    ASSERT_NE(hold, nullptr);
    // One take holds two things, the idle inhibitor and the screen saver, and dropping the hold
    // gives up both. These checks don't wait, so the bus calls must be complete when take and
    // reset return.
    EXPECT_EQ(idle->held(), 1);
    EXPECT_EQ(calls.all(), (std::vector<std::string>{"Inhibit Vestrel Host | A Vestrel viewer is connected"}));
    hold.reset();
    EXPECT_EQ(idle->held(), 0);
    EXPECT_EQ(calls.all(), (std::vector<std::string>{"Inhibit Vestrel Host | A Vestrel viewer is connected",
                                                     "UnInhibit 42"}));

    if (savedSession) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TEST(DisplaySleepInhibitor, WithNothingToHoldTheTakeFails) {
    const char* savedSession = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string restore = savedSession ? savedSession : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vestrel-test/bus", 1);
    auto idle = std::make_shared<RecordingPowerInhibitor>();
    // With the session bus leading nowhere and the idle inhibitor failing, neither way of holding
    // is left and take answers null.
    idle->setFailing(true);
    DisplaySleepInhibitor inhibitor(idle, ":vestrel-no-such-display");
    EXPECT_EQ(inhibitor.take("PreventUserIdleDisplaySleep", "reason"), nullptr);
    if (savedSession) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace vestrel
