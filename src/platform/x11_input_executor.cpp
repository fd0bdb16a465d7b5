// The XTest executor: one Xlib connection per executor, used only under its
// owner's lock. Protocol errors on it (a keycode that vanished, DPMS refusing a
// level) are logged and ignored; a lost connection marks the executor
// disconnected instead of ending the process, which is Xlib's default.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "platform/input_executor.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {
namespace {

// X errors go to one process-wide handler whose default ends the process.
// Ours ignores errors on executor connections and hands every other one to
// the handler that was there before.
std::mutex executorConnectionsLock;
std::vector<Display*> executorConnections;
XErrorHandler previousExecutorHandler = nullptr;

bool isExecutorConnection(Display* display);

int ignoreExecutorError(Display* display, XErrorEvent* event) {
    if (!isExecutorConnection(display)) return previousExecutorHandler ? previousExecutorHandler(display, event) : 0;
    hostLog().debug("Input: X request {}.{} failed with error {}", static_cast<int>(event->request_code),
                    static_cast<int>(event->minor_code), static_cast<int>(event->error_code));
    return 0;
}

bool isExecutorConnection(Display* display) {
    std::lock_guard guard(executorConnectionsLock);
    return std::find(executorConnections.begin(), executorConnections.end(), display) != executorConnections.end();
}

// A lost connection goes to the process-wide I/O error handler, whose default
// ends the process. For executor connections ours returns, and Xlib goes on to
// the connection's own exit handler, which marks the executor disconnected.
XIOErrorHandler previousIOHandler = nullptr;

int survivableIOError(Display* display) {
    if (isExecutorConnection(display)) return 0;
    return previousIOHandler ? previousIOHandler(display) : 0;
}

long cardinalProperty(Display* display, Window window, Atom property, bool& found) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    found = false;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items == 1) {
        value = *reinterpret_cast<long*>(data);
        found = true;
    }
    if (data) XFree(data);
    return value;
}

class X11InputExecutor final : public InputExecutor {
public:
    explicit X11InputExecutor(const std::string& name) {
        static std::once_flag installed;
        std::call_once(installed, [] {
            previousExecutorHandler = XSetErrorHandler(ignoreExecutorError);
            previousIOHandler = XSetIOErrorHandler(survivableIOError);
        });
        display_ = openXDisplay(name);
        if (!display_) {
            hostLog().warn("Input: no X display to post input to ({}); viewers' input is ignored",
                           name.empty() ? "DISPLAY is not set or not reachable" : name);
            return;
        }
        {
            std::lock_guard guard(executorConnectionsLock);
            executorConnections.push_back(display_);
        }
        XSetIOErrorExitHandler(display_, &X11InputExecutor::connectionLost, this);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            hostLog().warn("Input: the X display has no XTest extension; viewers' input is ignored");
            usable_ = false;
            return;
        }
        // Our events go through even while another client grabs the server.
        XTestGrabControl(display_, True);
        root_ = DefaultRootWindow(display_);
        screen_ = DefaultScreen(display_);
        usable_ = true;
    }

    ~X11InputExecutor() override {
        if (!display_) return;
        {
            std::lock_guard guard(executorConnectionsLock);
            std::erase(executorConnections, display_);
        }
        closeXDisplay(display_);
    }

    bool isConnected() override { return display_ && usable_ && !lost_; }

    std::optional<PointerPosition> pointerPosition() override {
        if (!isConnected()) return std::nullopt;
        Window rootReturn = None, child = None;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) {
            return std::nullopt;  // on another screen
        }
        return PointerPosition{rootX, rootY};
    }

    void movePointer(int x, int y) override {
        if (isConnected()) XTestFakeMotionEvent(display_, screen_, x, y, CurrentTime);
    }

    void pressButton(unsigned button, bool down) override {
        if (isConnected()) XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
    }

    std::optional<KeyLocation> findKey(std::uint32_t keysym) override {
        if (!isConnected()) return std::nullopt;
        // A lookup walks the whole keyboard map: answers are kept until the map changes.
        if (auto known = located_.find(keysym); known != located_.end()) return known->second;
        std::optional<KeyLocation> location;
        if (KeyCode keycode = XKeysymToKeycode(display_, keysym)) {
            for (int level = 0; level < 2 && !location; ++level) {
                // A keysym only on a level that needs more than Shift counts as missing.
                if (XkbKeycodeToKeysym(display_, keycode, 0, level) == keysym) {
                    KeySym lower = NoSymbol, upper = NoSymbol;
                    XConvertCase(keysym, &lower, &upper);
                    location = KeyLocation{keycode, level == 1, lower != upper};
                }
            }
        }
        located_.emplace(keysym, location);
        return location;
    }

    void pressKey(std::uint8_t keycode, bool down) override {
        if (isConnected()) XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    }

    bool capsLockOn() override {
        if (!isConnected()) return false;
        Window rootReturn = None, child = None;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
        return (mask & LockMask) != 0;
    }

    std::vector<std::uint8_t> emptyKeycodes() override {
        std::vector<std::uint8_t> keycodes;
        if (!isConnected()) return keycodes;
        int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
        XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                          &perKeycode);
        if (!map) return keycodes;
        for (int keycode = maxKeycode; keycode >= minKeycode; --keycode) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(keycode - minKeycode) * perKeycode;
            if (std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; })) {
                keycodes.push_back(static_cast<std::uint8_t>(keycode));
            }
        }
        XFree(map);
        return keycodes;
    }

    void mapKeycode(std::uint8_t keycode, std::uint32_t keysym) override {
        if (!isConnected()) return;
        if (keysym == NoSymbol) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display_, keycode, 1, &none, 1);
        } else {
            KeySym both[2] = {keysym, keysym};
            XChangeKeyboardMapping(display_, keycode, 2, both, 1);
        }
        located_.clear();
    }

    void flush() override {
        if (!isConnected()) return;
        // Now and then a round trip, so the server has handled all but the
        // last few events sent: a viewer faster than the server waits here
        // instead of piling events up in the socket, and its input stops on
        // the desktop soon after it stops sending.
        if (++flushesSinceSync_ >= flushesPerSync) {
            flushesSinceSync_ = 0;
            XSync(display_, False);
        }
        // XPending sends the buffer, then reads what arrived without waiting.
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                located_.clear();
            }
        }
    }

    void sync() override {
        if (!isConnected()) return;
        XSync(display_, False);
        flush();  // the keyboard map changes reported meanwhile
    }

    bool toggleShowingDesktop() override {
        if (!isConnected()) return false;
        Atom showing = XInternAtom(display_, "_NET_SHOWING_DESKTOP", False);
        if (!supports(showing)) return false;
        bool found = false;
        long current = cardinalProperty(display_, root_, showing, found);
        sendToWindowManager(showing, current != 0 ? 0 : 1, 0);
        return true;
    }

    bool switchDesktop(int step) override {
        if (!isConnected()) return false;
        Atom currentAtom = XInternAtom(display_, "_NET_CURRENT_DESKTOP", False);
        Atom countAtom = XInternAtom(display_, "_NET_NUMBER_OF_DESKTOPS", False);
        bool haveCurrent = false, haveCount = false;
        long current = cardinalProperty(display_, root_, currentAtom, haveCurrent);
        long count = cardinalProperty(display_, root_, countAtom, haveCount);
        if (!haveCurrent || !haveCount || count < 1) return false;
        long target = std::clamp(current + step, 0L, count - 1);
        if (target != current) sendToWindowManager(currentAtom, target, CurrentTime);
        return true;
    }

    bool lockScreen() override { return lockLoginSession(); }

    bool sleepDisplay() override {
        if (!isConnected()) return false;
        int event = 0, error = 0;
        if (!DPMSQueryExtension(display_, &event, &error) || !DPMSCapable(display_)) return false;
        CARD16 level = DPMSModeOn;
        BOOL enabled = False;
        // Forcing a level needs DPMS on, as `xset dpms force off` does it.
        if (DPMSInfo(display_, &level, &enabled) && !enabled) DPMSEnable(display_);
        DPMSForceLevel(display_, DPMSModeOff);
        XSync(display_, False);
        return true;
    }

private:
    static void connectionLost(Display*, void* self) {
        auto* executor = static_cast<X11InputExecutor*>(self);
        if (!executor->lost_.exchange(true)) {
            hostLog().warn("Input: the connection to the X display was lost; viewers' input is ignored");
        }
    }

    // A window manager that announces the atom in _NET_SUPPORTED, or that
    // already keeps it on the root window.
    bool supports(Atom atom) {
        Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool listed = false;
        if (XGetWindowProperty(display_, root_, supported, 0, 4096, False, XA_ATOM, &type, &format, &items, &after,
                               &data) == Success &&
            data && format == 32) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            listed = std::find(atoms, atoms + items, atom) != atoms + items;
        }
        if (data) XFree(data);
        if (listed) return true;
        bool found = false;
        cardinalProperty(display_, root_, atom, found);
        return found;
    }

    void sendToWindowManager(Atom message, long first, long second) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = root_;
        event.xclient.message_type = message;
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    Display* display_ = nullptr;
    Window root_ = None;
    int screen_ = 0;
    bool usable_ = false;
    std::atomic<bool> lost_{false};
    static constexpr int flushesPerSync = 16;
    int flushesSinceSync_ = 0;
    std::unordered_map<std::uint32_t, std::optional<KeyLocation>> located_;
};

}  // namespace

std::shared_ptr<InputExecutor> makeX11InputExecutor(const std::string& displayName) {
    return std::make_shared<X11InputExecutor>(displayName);
}

}  // namespace vestrel
