/*
 * Asks an X display for its monitors and their names, the front application, the power state and
 * what may be done on it, and can wake it. Public queries hand their work to withLink, which
 * supplies a Link: one opened for that call alone, or a kept one used under a lock. The
 * process-wide error handlers recognise a Link's connection by a shared list. A Link that failed
 * to open or was lost tests false; queries that find it so give an empty or neutral answer, and a
 * kept one is replaced at the next call.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/display_server.hpp"
#include "platform/x11_monitor_id.hpp"
#include "base/log.hpp"
#include "base/main_actor.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {
namespace {

// Xlib's default error handler ends the process; a window or output that
// vanished between two requests is an everyday event here, not a fault.
// Errors on other code's connections go on to the handler installed before.
std::mutex ownConnectionsLock;
std::vector<Display*> ownConnections;
XErrorHandler previousDisplayServerHandler = nullptr;

int ignoreXError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard guard(ownConnectionsLock);
        if (std::find(ownConnections.begin(), ownConnections.end(), display) == ownConnections.end()) {
            return previousDisplayServerHandler ? previousDisplayServerHandler(display, event) : 0;
        }
    }
    hostLog().debug("X request {} failed with error {}", static_cast<int>(event->request_code),
                    static_cast<int>(event->error_code));
    return 0;
}

// A lost connection goes to the process-wide I/O error handler, whose default
// ends the process. For our connections ours returns, and Xlib goes on to the
// connection's own exit handler, which marks it lost.
XIOErrorHandler previousDisplayServerIOHandler = nullptr;

int survivableXIOError(Display* display) {
    {
        std::lock_guard guard(ownConnectionsLock);
        if (std::find(ownConnections.begin(), ownConnections.end(), display) != ownConnections.end()) return 0;
    }
    return previousDisplayServerIOHandler ? previousDisplayServerIOHandler(display) : 0;
}

}  // namespace

class X11DisplayServer::Link {
public:
    explicit Link(const std::string& name) {
        static std::once_flag installed;
        // The handlers belong to the process, so they are swapped in once. A second round would
        // save our own handler as the previous one, and an error on a foreign connection would
        // then make it call itself without end.
        std::call_once(installed, [] {
            previousDisplayServerHandler = XSetErrorHandler(ignoreXError);
            previousDisplayServerIOHandler = XSetIOErrorHandler(survivableXIOError);
        });
        display_ = openXDisplay(name);
        if (display_) {
            {
                std::lock_guard guard(ownConnectionsLock);
                ownConnections.push_back(display_);
            }
            // The handler keeps this address for as long as the connection is open, which is why a
            // Link can be neither copied nor moved.
            XSetIOErrorExitHandler(display_, &Link::connectionLost, this);
        }
    }
    ~Link() {
        if (!display_) return;
        closeXDisplay(display_);
        std::lock_guard guard(ownConnectionsLock);
        std::erase(ownConnections, display_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Display* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr && !lost_; }
    bool lost() const { return lost_; }
    Window root() const { return DefaultRootWindow(display_); }

    // XRRGetMonitors needs RandR 1.5. The major number decides first: 1.4 fails, 1.5 and 2.0 pass.
    bool hasRandr15() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return XRRQueryExtension(display_, &event, &error) && XRRQueryVersion(display_, &major, &minor) &&
               (major > 1 || (major == 1 && minor >= 5));
    }
    bool hasExtension(const char* name) const {
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension(display_, name, &opcode, &event, &error);
    }

private:
    static void connectionLost(Display*, void* self) {
        auto* link = static_cast<Link*>(self);
        if (!link->lost_.exchange(true)) hostLog().warn("The connection to the X display was lost; it is opened again");
    }

    Display* display_ = nullptr;
    std::atomic<bool> lost_{false};
};

namespace {

// The answer of `ask`, unless the connection is missing or was lost on the
// way (its replies are then made up): the empty default.
template <class Ask>
auto whileConnected(const X11DisplayServer::Link& x, Ask ask) -> decltype(ask()) {
    if (!x) return {};
    auto answer = ask();
    // Tested again because a reply made up after a loss can look like good news: a failed XWAYLAND
    // query reads as absent, and canCapture would turn that into true. This test gives false
    // instead.
    if (!x) return {};
    return answer;
}

bool isBuiltInConnector(const std::string& name) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        // Matches at position 0 only: eDP-1 is built in, while DP-1 and HDMI-1 are not.
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string outputName(Display* display, XRRScreenResources* resources, RROutput output) {
    std::string name;
    if (XRROutputInfo* info = XRRGetOutputInfo(display, resources, output)) {
        name.assign(info->name, static_cast<std::size_t>(info->nameLen));
        XRRFreeOutputInfo(info);
    }
    return name;
}

std::string atomName(Display* display, Atom atom) {
    std::string name;
    if (char* text = XGetAtomName(display, atom)) {
        name = text;
        XFree(text);
    }
    return name;
}

std::vector<Monitor> listMonitors(const X11DisplayServer::Link& x, bool activeOnly) {
    std::vector<Monitor> result;
    if (!x.hasRandr15()) {
        // No monitor list: the whole screen is one display.
        Screen* screen = DefaultScreenOfDisplay(x.get());
        result.push_back({static_cast<std::uint32_t>(x.root()), "screen", 0, 0, WidthOfScreen(screen),
                          HeightOfScreen(screen), true, false});
        return result;
    }
    // The Current variant returns what the server already knows and doesn't make it probe the
    // outputs, which can take long.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x.get(), x.root());
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x.get(), x.root(), activeOnly ? True : False, &count);
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& info = monitors[i];
        Monitor monitor;
        monitor.id = x11MonitorID(info);
        // The name comes from the output that also gave the id. Without outputs the atom serves
        // for both; without resources only the name falls back to it.
        if (info.noutput > 0 && info.outputs && resources) {
            monitor.outputName = outputName(x.get(), resources, info.outputs[0]);
        } else {
            monitor.outputName = atomName(x.get(), info.name);
        }
        monitor.x = info.x;
        monitor.y = info.y;
        monitor.width = info.width;
        monitor.height = info.height;
        monitor.primary = info.primary != 0;
        monitor.builtIn = isBuiltInConnector(monitor.outputName);
        result.push_back(std::move(monitor));
    }
    if (monitors) XRRFreeMonitors(monitors);
    // Outputs that are plugged in but belong to no monitor aren't in the list yet. They are added
    // with a position and size of 0.
    if (!activeOnly && resources) {
        for (int i = 0; i < resources->noutput; ++i) {
            RROutput output = resources->outputs[i];
            auto id = static_cast<std::uint32_t>(output);
            if (std::any_of(result.begin(), result.end(), [&](const Monitor& m) { return m.id == id; })) continue;
            XRROutputInfo* info = XRRGetOutputInfo(x.get(), resources, output);
            if (info && info->connection == RR_Connected) {
                std::string name(info->name, static_cast<std::size_t>(info->nameLen));
                result.push_back({id, name, 0, 0, 0, 0, false, isBuiltInConnector(name)});
            }
            if (info) XRRFreeOutputInfo(info);
        }
    }
    if (resources) XRRFreeScreenResources(resources);
    return result;
}

std::optional<std::string> edidOf(Display* display, RROutput output, Atom edidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> name;
    // The length counts 32-bit units, so 256 reads up to 1024 bytes. With format 8 an item is one
    // byte, so items is the size edidMonitorName expects.
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 256, False, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) == Success &&
        data && format == 8) {
        name = edidMonitorName(data, items);
    }
    if (data) XFree(data);
    return name;
}

std::optional<std::string> textProperty(Display* display, Window window, const char* property) {
    // True asks for the atom only if it exists already. None then means that no window can carry
    // the property.
    Atom atom = XInternAtom(display, property, True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    // Reads at most 1024 units of 4 bytes, so a text over 4096 bytes is cut there.
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 8 && items > 0) {
        text = std::string(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return text;
}

std::optional<Window> activeWindow(Display* display, Window root) {
    Atom atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> window;
    if (XGetWindowProperty(display, root, atom, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 32 && items == 1) {
        // Xlib hands format 32 items over as longs, 8 bytes each on 64-bit Linux, and Window is an
        // unsigned long, so the cast reads one whole item.
        Window value = *reinterpret_cast<Window*>(data);
        if (value != None) window = value;
    }
    if (data) XFree(data);
    return window;
}

std::optional<std::string> nonEmpty(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<std::string> edidMonitorName(const std::uint8_t* edid, std::size_t size) {
    // Four 18-byte descriptors at 54; a display descriptor starts 00 00 00 <tag>.
    if (edid == nullptr || size < 128) return std::nullopt;
    // Visits 54, 72, 90 and 108; the last descriptor ends at 126, inside the 128 bytes checked
    // above.
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const std::uint8_t* d = edid + offset;
        // A nonzero start means a timing, not a display descriptor; the tag 0xFC marks the
        // monitor's name.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        // The text has up to 13 bytes, 5 to 17, ended by a line feed. LCD 27 followed by 0x0A
        // gives LCD 27; bytes outside printable ASCII are dropped.
        for (std::size_t i = 5; i < 18 && d[i] != 0x0A; ++i) {
            if (d[i] >= 0x20 && d[i] < 0x7F) name += static_cast<char>(d[i]);
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

X11DisplayServer::X11DisplayServer(std::string displayName, Connection connection)
    : displayName_(std::move(displayName)), connection_(connection) {}

X11DisplayServer::~X11DisplayServer() = default;

// Returns work's answer by value. Work is also run on a Link that failed to open, so it has to
// test the Link before its first Xlib call.
template <class Work>
auto X11DisplayServer::withLink(Work work) {
    assertNotOnMainActor("A query of the X display");
    if (connection_ == Connection::perCall) {
        Link x(displayName_);
        return work(x);
    }
    // Held until work returns, so only one thread at a time uses the kept connection.
    std::lock_guard guard(keptLock_);
    if (!kept_ || !*kept_) kept_ = std::make_unique<Link>(displayName_);  // first use, or lost: open again
    return work(*kept_);
}

std::vector<Monitor> X11DisplayServer::activeMonitors() {
    return withLink([](const Link& x) { return whileConnected(x, [&] { return listMonitors(x, true); }); });
}

std::vector<Monitor> X11DisplayServer::onlineMonitors() {
    return withLink([](const Link& x) { return whileConnected(x, [&] { return listMonitors(x, false); }); });
}

// Keys are RandR output ids, the same numbers that monitors with an output have as id. Outputs
// whose EDID is missing or holds no name get no entry.
std::map<std::uint32_t, std::string> X11DisplayServer::screenNames() {
    return withLink([](const Link& x) {
        std::map<std::uint32_t, std::string> names;
        if (!x || !x.hasRandr15()) return names;
        Atom edid = XInternAtom(x.get(), RR_PROPERTY_RANDR_EDID, True);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x.get(), x.root());
        if (!resources || edid == None) {
            if (resources) XRRFreeScreenResources(resources);
            return names;
        }
        for (int i = 0; i < resources->noutput; ++i) {
            if (auto name = edidOf(x.get(), resources->outputs[i], edid)) {
                names[static_cast<std::uint32_t>(resources->outputs[i])] = *name;
            }
        }
        XRRFreeScreenResources(resources);
        return names;
    });
}

// Goes from the root window's active window to that window's own properties. If the window closes
// in between, those requests fail and the result has empty fields instead of being nullopt.
std::optional<FrontApplication> X11DisplayServer::frontApplication() {
    return withLink([](const Link& x) -> std::optional<FrontApplication> {
        if (!x) return std::nullopt;
        auto window = activeWindow(x.get(), x.root());
        if (!window) return std::nullopt;
        FrontApplication front;
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(x.get(), *window, &hint)) {
            front.name = nonEmpty(hint.res_class);
            front.identifier = nonEmpty(hint.res_name);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        // The GTK id wins over the class hint's instance name: with res_name editor and the
        // property org.demo.Editor, the identifier becomes org.demo.Editor. The name stays as it
        // was.
        if (auto id = textProperty(x.get(), *window, "_GTK_APPLICATION_ID"); id && !id->empty()) front.identifier = id;
        return front;
    });
}

bool X11DisplayServer::isMainDisplayAsleep() {
    return withLink([](const Link& x) {
        int event = 0, error = 0;
        if (!x || !DPMSQueryExtension(x.get(), &event, &error) || !DPMSCapable(x.get())) return false;
        CARD16 level = DPMSModeOn;
        BOOL enabled = False;
        // Standby, suspend and off all count as asleep. With DPMS disabled the level has no
        // meaning, so the display counts as awake.
        return DPMSInfo(x.get(), &level, &enabled) && enabled && level != DPMSModeOn;
    });
}

// Returns 1 only if DPMSForceLevel itself reports failure. An error the server sends back goes to
// ignoreXError and leaves the status at 0, as does a display without DPMS.
int X11DisplayServer::wakeDisplay() {
    return withLink([](const Link& x) {
        if (!x) return 0;  // no display to wake
        XResetScreenSaver(x.get());
        int event = 0, error = 0;
        int status = 0;
        if (DPMSQueryExtension(x.get(), &event, &error) && DPMSCapable(x.get()) &&
            !DPMSForceLevel(x.get(), DPMSModeOn)) {
            status = 1;
        }
        // Xlib buffers requests; this sends them and waits until the server has handled them.
        XSync(x.get(), False);
        return status;
    });
}

bool X11DisplayServer::canCapture() {
    // Under Wayland the X server only sees its own clients' windows.
    return withLink([](const Link& x) { return whileConnected(x, [&] { return !x.hasExtension("XWAYLAND"); }); });
}

// XTEST creates the events, but under Wayland the X server doesn't run the desktop's input, so
// XWAYLAND rules it out.
bool X11DisplayServer::canPostInput() {
    return withLink([](const Link& x) {
        return whileConnected(x, [&] { return x.hasExtension("XTEST") && !x.hasExtension("XWAYLAND"); });
    });
}

std::shared_ptr<DisplayServer> systemDisplayServer() {
    return std::make_shared<X11DisplayServer>();
}

}  // namespace vestrel
