/*
 * Listens to logind on a background thread and turns its D-Bus signals into the two handlers.
 * listen subscribes to both signals, then alternates between letting sd-bus dispatch what has
 * arrived and sleeping in poll on the bus and an eventfd. The callbacks run inside sd_bus_process,
 * so the handlers run on that thread and hold up the loop until they return. stop writes to the
 * eventfd, joins the thread and closes the descriptor only after that.
 */
#include "platform/session_events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

#include "base/log.hpp"
#include "platform/login_session.hpp"

namespace vestrel {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

int onPrepareForSleep(sd_bus_message* message, void* context, sd_bus_error*) {
    int sleeping = 0;
    // sd-bus stores a D-Bus boolean in an int, not in a bool. The signal comes with true before
    // sleep and with false after it, and only the latter counts as waking.
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    auto* handlers = static_cast<SessionEventHandlers*>(context);
    if (!sleeping && handlers->woke) handlers->woke();
    return 0;
}

// PropertiesChanged(interface, changed a{sv}, invalidated as): only Active matters.
bool mentionsActive(sd_bus_message* message) {
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kSessionInterface) != 0) {
        return false;
    }
    bool active = false;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
    // A message is read strictly in order, so each entry's value has to be skipped before its
    // container can be left. The value itself isn't needed: the handler is told only that Active
    // changed.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) return active;
        if (name && std::strcmp(name, "Active") == 0) active = true;
        if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0) return active;
    }
    // The list of invalidated names follows the array and can't be read until the array is left. A
    // property may be named there without its new value.
    if (sd_bus_message_exit_container(message) < 0) return active;
    char** invalidated = nullptr;
    // sd-bus allocates both the array and its strings for the caller, so each name is freed in the
    // loop and the array after it.
    if (sd_bus_message_read_strv(message, &invalidated) >= 0 && invalidated) {
        for (char** name = invalidated; *name; ++name) {
            if (std::strcmp(*name, "Active") == 0) active = true;
            std::free(*name);
        }
        std::free(invalidated);
    }
    return active;
}

int onPropertiesChanged(sd_bus_message* message, void* context, sd_bus_error*) {
    auto* handlers = static_cast<SessionEventHandlers*>(context);
    if (mentionsActive(message) && handlers->activeChanged) handlers->activeChanged();
    return 0;
}

// sd-bus timeouts are absolute CLOCK_MONOTONIC microseconds; poll wants a relative wait.
int pollTimeout(sd_bus* bus) {
    std::uint64_t until = 0;
    // UINT64_MAX is how sd-bus says it has no timeout; -1 lets poll wait until a descriptor is
    // ready.
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t nowMicroseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    if (until <= nowMicroseconds) return 0;
    // Rounded up, so that poll doesn't return just before the deadline and spin: 1500 microseconds
    // left give 2 ms. The cap of 60 s keeps the value within an int; waking early only makes the
    // loop ask for the timeout again.
    return static_cast<int>(std::min<std::uint64_t>((until - nowMicroseconds + 999) / 1000, 60'000));
}

}  // namespace

LogindSessionEvents::LogindSessionEvents() = default;
LogindSessionEvents::~LogindSessionEvents() { stop(); }

void LogindSessionEvents::start(SessionEventHandlers handlers) {
    std::lock_guard lock(mutex_);
    if (listener_.joinable()) return;
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent_ < 0) {
        hostLog().error("Can't listen for wake and user switches: no event descriptor");
        return;
    }
    listener_ = std::thread([this, handlers = std::move(handlers), stopEvent = stopEvent_]() mutable {
        listen(std::move(handlers), stopEvent);
    });
}

void LogindSessionEvents::stop() {
    // Moved out under the lock, so a repeated stop, such as the destructor's, finds -1 and
    // returns, and the join doesn't hold the mutex.
    std::thread listener;
    int stopEvent = -1;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
        stopEvent = std::exchange(stopEvent_, -1);
    }
    if (stopEvent < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stopEvent, &one, sizeof one);
    if (listener.joinable()) listener.join();
    ::close(stopEvent);
}

void LogindSessionEvents::listen(SessionEventHandlers handlers, int stopEvent) {
    sd_bus* bus = nullptr;
    if (int result = sd_bus_open_system(&bus); result < 0) {
        hostLog().info("No system bus ({}); wake and user switches are not watched", std::strerror(-result));
        return;
    }
    // Both matches keep the address of this call's handlers as their context, so the slots must be
    // released before listen returns. A match that fails leaves its slot null and the other one
    // still works.
    sd_bus_slot* sleepSlot = nullptr;
    sd_bus_slot* sessionSlot = nullptr;
    if (sd_bus_match_signal(bus, &sleepSlot, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", onPrepareForSleep, &handlers) < 0) {
        hostLog().warn("Can't listen for logind's sleep signal; waking is not watched");
    }
    if (auto session = currentLoginSessionID()) {
        char* path = nullptr;
        // The ID is escaped to fit an object path, where a leading digit isn't kept as it is:
        // session 2 becomes the element _32. The path is allocated for the caller and freed below.
        if (sd_bus_path_encode("/org/freedesktop/login1/session", session->c_str(), &path) >= 0 &&
            sd_bus_match_signal(bus, &sessionSlot, kLogind, path, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", onPropertiesChanged, &handlers) < 0) {
            hostLog().warn("Can't listen for this session's changes; user switches are seen at the next heartbeat");
        }
        std::free(path);
    } else {
        hostLog().info("Not in a login session; user switches are seen at the next heartbeat");
    }
    for (;;) {
        int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            hostLog().warn("The system bus went away ({}); wake and user switches are no longer watched",
                           std::strerror(-processed));
            break;
        }
        // A positive result means some work was done and more may be queued already. Such messages
        // don't make the descriptor readable again, so poll is reached only after a result of 0.
        if (processed > 0) continue;
        int events = sd_bus_get_events(bus);
        // The events to wait for are asked anew each round, since sd-bus also wants POLLOUT while
        // it has output waiting.
        pollfd watched[2] = {{sd_bus_get_fd(bus), static_cast<short>(events < 0 ? POLLIN : events), 0},
                             {stopEvent, POLLIN, 0}};
        if (::poll(watched, 2, pollTimeout(bus)) < 0 && errno != EINTR) break;
        if (watched[1].revents) break;
    }
    sd_bus_slot_unref(sessionSlot);
    sd_bus_slot_unref(sleepSlot);
    sd_bus_flush_close_unref(bus);
}

}  // namespace vestrel
