/*
 * Checks how monitors become the list of displays: their order, main flag, names, ids and sizes.
 * Some tests feed hand-made monitors through the doubles' environment, while others ask
 * X11DisplayServer about a private Xvfb and are skipped when DISPLAY is unset or Xvfb doesn't
 * start. The tests at the end take the server away or never have one, and expect empty or false
 * answers instead of a failure.
 */
#include "mac/displays.hpp"

// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mac/identity.hpp"
#include "mac/mac_environment.hpp"
#include "support/mac_doubles.hpp"
#include "support/private_xvfb.hpp"
#include "support/required_service.hpp"
#include "support/x_monitors.hpp"
#include "platform/x11_displays.hpp"

extern char** environ;

namespace vestrel {
namespace {

using test::PrivateXvfb;

Monitor monitor(std::uint32_t id, const std::string& name, int width, int height, bool primary = false,
                bool builtIn = false) {
    return Monitor{id, name, 0, 0, width, height, primary, builtIn};
}

using FakeDisplays = test::MacDoubles;

TEST(Displays, MainFirstWithNamesNumberedByTheSystemsOrder) {
    FakeDisplays d;
    // The primary comes second here, so it moves to the front yet keeps its number from this
    // order: 22 is listed first as "Display 2", then 11 as "Display 1". The built-in one gets a
    // name without a number.
    d.displays->active = {monitor(11, "HDMI-1", 1920, 1080), monitor(22, "DP-2", 2560, 1440, true),
                        monitor(33, "eDP-1", 1512, 982, false, true)};
    auto displays = activeDisplays(d.environment);
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(displays[0].id, 22u);
    EXPECT_EQ(displays[0].name, "Display 2");
    EXPECT_TRUE(displays[0].isMain);
    EXPECT_EQ(displays[1].name, "Display 1");
    EXPECT_EQ(displays[2].name, "Built-in Display");
    EXPECT_TRUE(displays[2].isBuiltIn);
    EXPECT_EQ(displays[0].pixelWidth, 2560);
    EXPECT_EQ(displays[0].pointWidth, 2560.0);
    EXPECT_EQ(displays[0].pointHeight, 1440.0);

    // Names are matched by id. Once refreshed, the one for 11 replaces "Display 1" both in the
    // single lookup and in the list.
    d.displays->names = {{11, "DELL U2720Q"}};
    refreshDisplayNames(d.environment);
    EXPECT_EQ(displayName(d.environment, 11), "DELL U2720Q");
    EXPECT_EQ(activeDisplays(d.environment)[1].name, "DELL U2720Q");
}

TEST(Displays, WithoutAPrimaryTheFirstIsMainAndWithoutMonitorsNothing) {
    FakeDisplays d;
    EXPECT_TRUE(activeDisplays(d.environment).empty());
    EXPECT_TRUE(onlineDisplays(d.environment).empty());
    d.displays->active = {monitor(5, "A", 800, 600), monitor(6, "B", 800, 600)};
    // Monitor 7 has no size and isn't active, but its id must still appear among the online ones.
    d.displays->online = {monitor(5, "A", 800, 600), monitor(6, "B", 800, 600), monitor(7, "C", 0, 0)};
    auto displays = activeDisplays(d.environment);
    EXPECT_TRUE(displays[0].isMain);
    EXPECT_EQ(displays[0].id, 5u);
    EXPECT_EQ(onlineDisplays(d.environment), (std::vector<std::uint32_t>{5, 6, 7}));
}

TEST(Displays, EdidMonitorName) {
    std::vector<std::uint8_t> edid(128, 0);
    // An 18-byte EDID descriptor: 0xFC in its fourth byte marks a monitor name, and the text
    // starts at the sixth. A line feed ends the text, so the spaces after it must not reach the
    // result.
    const std::uint8_t descriptor[18] = {0, 0, 0, 0xFC, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '7', 0x0A, ' ', ' ', ' ', ' '};
    std::copy(std::begin(descriptor), std::end(descriptor), edid.begin() + 72);
    EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), "DELL U27");
    // The descriptor occupies bytes 72 to 89 and would fit in 100, but anything short of the full
    // 128-byte block is refused.
    EXPECT_EQ(edidMonitorName(edid.data(), 100), std::nullopt);
    // With another tag the same text is no longer a monitor name.
    edid[72 + 3] = 0xFE;
    EXPECT_EQ(edidMonitorName(edid.data(), edid.size()), std::nullopt);
}

TEST(Displays, TwoMonitorsUnderXvfbWithThePrimaryFirst) {
    if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
    PrivateXvfb xvfb;
    if (xvfb.name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
    Display* display = openXDisplay(xvfb.name());
    ASSERT_NE(display, nullptr);
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    ASSERT_TRUE(resources && resources->noutput > 0);
    // Copied out first, because freeing the resources also frees the array of outputs.
    RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    // One monitor is tied to a real output and the other to none, which covers both sources of an
    // id checked below.
    test::addMonitor(display, "VESTREL-LEFT", 0, 640, false, &output);
    test::addMonitor(display, "VESTREL-RIGHT", 640, 640, true, nullptr);
    // The server object doesn't share this connection, so the requests must have been processed
    // before it asks for monitors.
    XSync(display, False);

    X11DisplayServer server(xvfb.name());
    auto monitors = server.activeMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    auto displays = activeDisplays(monitors);
    // The server itself lists the primary monitor first, so it is "Display 1".
    EXPECT_TRUE(displays[0].isMain);
    EXPECT_EQ(displays[0].name, "Display 1");
    EXPECT_EQ(displays[0].pixelWidth, 640);
    // A monitor without an output takes the atom of its name as id. Passing True only looks the
    // atom up, so a missing name would not be created here.
    EXPECT_EQ(displays[0].id, static_cast<std::uint32_t>(XInternAtom(display, "VESTREL-RIGHT", True)));
    EXPECT_FALSE(displays[1].isMain);
    EXPECT_EQ(displays[1].name, "Display 2");
    // This one has an output, whose id is used instead of the name's atom.
    EXPECT_EQ(displays[1].id, static_cast<std::uint32_t>(output));
    EXPECT_FALSE(displays[1].isBuiltIn);
    EXPECT_GE(server.onlineMonitors().size(), 2u);
    EXPECT_TRUE(server.screenNames().empty());  // Xvfb's screens carry no EDID
    EXPECT_TRUE(server.canCapture());
    EXPECT_EQ(server.wakeDisplay(), 0);
    EXPECT_FALSE(server.isMainDisplayAsleep());
    EXPECT_FALSE(server.frontApplication().has_value());  // no window manager

    // A monitor that goes away is simply no longer listed.
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, "VESTREL-RIGHT", True));
    // Waits until the deletion has taken effect, or the next query could still count two.
    XSync(display, False);
    EXPECT_EQ(server.activeMonitors().size(), 1u);
    closeXDisplay(display);
}

// Holds the number of a stopped display (":N") as a server does, by its
// abstract socket: a server that starts meanwhile (each picks the first
// number whose socket it can take) then takes another number. False when one
// already took it.
class DisplayNumberHold {
public:
    // The leading colon is dropped from the name, so ":7" becomes "/tmp/.X11-unix/X7".
    explicit DisplayNumberHold(const std::string& name) : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] = 0: abstract
        // An abstract name is exactly as long as this length says. For ":7" on Linux that is 2
        // bytes of family, the zero byte and 17 characters, 20 in all; passing the whole
        // structure's size would bind a different, zero-padded name.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        // The socket is bound but never listens, so the name is occupied while connections to it
        // are refused.
        held_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    // Closing also releases the abstract name; there is no socket file to remove.
    ~DisplayNumberHold() {
        if (socket_ >= 0) ::close(socket_);
    }
    bool held() const { return held_; }

private:
    int socket_;
    bool held_ = false;
};

// The status reads keep one connection; the server going away under it must
// not end the process (Xlib's default), only empty the answers.
TEST(Displays, AKeptConnectionIsReusedAndOutlivesItsServer) {
    if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
    PrivateXvfb xvfb;
    if (xvfb.name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
    // In this mode the queries before the stop open the connection that the server is then taken
    // away from.
    X11DisplayServer server(xvfb.name(), X11DisplayServer::Connection::kept);
    EXPECT_TRUE(server.canCapture());
    EXPECT_FALSE(server.activeMonitors().empty());
    EXPECT_FALSE(server.isMainDisplayAsleep());

    xvfb.stop();
    // Taken only after the stop, since the running server holds the number itself.
    DisplayNumberHold hold(xvfb.name());
    // This goes over the connection already lost, so it is checked whether or not the number was
    // held. Only the calls after it connect anew.
    EXPECT_FALSE(server.canCapture()) << "the lost connection answers the empty default";
    if (!hold.held()) return;  // another test's server took the number first: its answers are its own
    EXPECT_TRUE(server.activeMonitors().empty()) << "opening it again finds no server";
    EXPECT_TRUE(server.onlineMonitors().empty());
}

TEST(Displays, WithoutAnXServerEveryAnswerIsEmpty) {
    // Both ways of connecting must give the same answers when nothing can be opened.
    for (auto connection : {X11DisplayServer::Connection::perCall, X11DisplayServer::Connection::kept}) {
    X11DisplayServer server(":9999", connection);
    EXPECT_TRUE(server.activeMonitors().empty());
    EXPECT_TRUE(server.onlineMonitors().empty());
    EXPECT_FALSE(server.canCapture());
    EXPECT_FALSE(server.canPostInput());
    EXPECT_FALSE(server.isMainDisplayAsleep());
    // The running Xvfb gives 0 as well, so this result doesn't tell whether a server was reached.
    EXPECT_EQ(server.wakeDisplay(), 0);
    }
}

}  // namespace
}  // namespace vestrel
