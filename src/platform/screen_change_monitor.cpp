/*
 * Runs one background thread that sleeps in poll on two descriptors, the X connection and an
 * eventfd, and calls the handler when RandR reports a change. start makes the eventfd and the
 * thread under the mutex; stop takes both out of the members, wakes the thread through the
 * eventfd, joins it and then closes the descriptor. The thread gets the handler and the descriptor
 * by value, so it needs none of the members the mutex guards.
 */
#include "platform/screen_change_monitor.hpp"

#include <poll.h>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "base/log.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {

XRandrScreenChangeMonitor::XRandrScreenChangeMonitor(std::string displayName)
    : displayName_(std::move(displayName)) {}

XRandrScreenChangeMonitor::~XRandrScreenChangeMonitor() { stop(); }

void XRandrScreenChangeMonitor::start(Handler handler) {
    std::lock_guard lock(mutex_);
    if (watcher_.joinable()) return;
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent_ < 0) {
        hostLog().error("Can't watch the screens for changes: no event descriptor");
        return;
    }
    watcher_ = std::thread([this, handler = std::move(handler), stopEvent = stopEvent_]() mutable {
        watch(std::move(handler), stopEvent);
    });
}

void XRandrScreenChangeMonitor::stop() {
    // Taken under the lock but joined outside it: a second stop finds -1 and returns, and the lock
    // isn't held while a running handler finishes. The handler itself must not call stop, as a
    // thread can't join itself.
    std::thread watcher;
    int stopEvent = -1;
    {
        std::lock_guard lock(mutex_);
        watcher = std::move(watcher_);
        stopEvent = std::exchange(stopEvent_, -1);
    }
    if (stopEvent < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stopEvent, &one, sizeof one);
    if (watcher.joinable()) watcher.join();
    ::close(stopEvent);
}

void XRandrScreenChangeMonitor::watch(Handler handler, int stopEvent) {
    Display* display = openXDisplay(displayName_);
    if (!display) {
        hostLog().info("No X display; screen changes are not watched");
        return;
    }
    int eventBase = 0, errorBase = 0;
    if (!::XRRQueryExtension(display, &eventBase, &errorBase)) {
        hostLog().info("The X display has no RandR; screen changes are not watched");
        closeXDisplay(display);
        return;
    }
    ::XRRSelectInput(display, DefaultRootWindow(display),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    ::XFlush(display);
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {stopEvent, POLLIN, 0}};
    for (;;) {
        // Events already read into Xlib's queue don't wake poll: drain first.
        bool changed = false;
        while (::XPending(display) > 0) {
            XEvent event;
            ::XNextEvent(display, &event);
            ::XRRUpdateConfiguration(&event);
            // RandR's event numbers start at a base the server assigns; RRNotify carries both the
            // CRTC and the output changes selected above.
            if (event.type == eventBase + RRScreenChangeNotify || event.type == eventBase + RRNotify) changed = true;
        }
        // Three events drained together still give one call.
        if (changed && handler) handler();
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
        if (watched[1].revents) break;
        if (watched[0].revents & (POLLERR | POLLHUP)) {
            hostLog().warn("The X display went away; screen changes are no longer watched");
            break;
        }
    }
    closeXDisplay(display);
}

}  // namespace vestrel
