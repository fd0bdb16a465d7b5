#pragma once
// DisplayServer: what the host needs of the X display: its monitors (XRandR;
// one point is one pixel), the screens' names, the frontmost application,
// display sleep and wake, and whether the screen can be captured and input
// posted. Without an X display every answer is the empty default.
// Its test double lives in tests/support.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vestrel {

struct Monitor {
    std::uint32_t id = 0;    // the RandR output of the monitor (its name atom when it has none)
    std::string outputName;  // "eDP-1", "HDMI-1"; the monitor's name when it has no output
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    bool builtIn = false;    // a laptop or all-in-one panel (eDP, LVDS, DSI connectors)
    bool operator==(const Monitor&) const = default;
};

struct FrontApplication {
    std::optional<std::string> name;        // the window's class ("Firefox")
    std::optional<std::string> identifier;  // application id, else the class instance
};

class DisplayServer {
public:
    virtual ~DisplayServer() = default;
    // Active monitors in the server's order.
    virtual std::vector<Monitor> activeMonitors() = 0;
    // Every online display: all monitors, active or not, then connected outputs
    // that belong to no monitor.
    virtual std::vector<Monitor> onlineMonitors() = 0;
    // The screens' own names (from their EDID), by display identifier.
    virtual std::map<std::uint32_t, std::string> screenNames() = 0;
    virtual std::optional<FrontApplication> frontApplication() = 0;
    virtual bool isMainDisplayAsleep() = 0;
    // Wakes the display as user activity would; 0 on success, else a status code.
    virtual int wakeDisplay() = 0;
    // An X display whose desktop the host can capture (not a Wayland session's stand-in).
    virtual bool canCapture() = 0;
    // An X display that accepts synthetic input (XTest).
    virtual bool canPostInput() = 0;
};

// The X server named by displayName, or by $DISPLAY when it is empty. By
// default each call opens its own short connection, so a server that goes away
// costs nothing; a reader that asks often keeps one connection instead, used
// under a lock and opened again after it was lost. A lost connection never
// ends the process (Xlib's default). Blocking: never on the main actor.
class X11DisplayServer final : public DisplayServer {
public:
    enum class Connection { perCall, kept };
    explicit X11DisplayServer(std::string displayName = {}, Connection connection = Connection::perCall);
    ~X11DisplayServer() override;
    std::vector<Monitor> activeMonitors() override;
    std::vector<Monitor> onlineMonitors() override;
    std::map<std::uint32_t, std::string> screenNames() override;
    std::optional<FrontApplication> frontApplication() override;
    bool isMainDisplayAsleep() override;
    int wakeDisplay() override;
    bool canCapture() override;
    bool canPostInput() override;

    class Link;  // one Xlib connection

private:
    // Runs work with a connection (none when the display can't be opened).
    template <class Work>
    auto withLink(Work work);

    std::string displayName_;
    Connection connection_;
    std::mutex keptLock_;
    std::unique_ptr<Link> kept_;  // Connection::kept: the open connection
};

// The Linux backend, made afresh; its owner keeps it and passes it on.
std::shared_ptr<DisplayServer> systemDisplayServer();

// The monitor name in an EDID block (display descriptor 0xFC); absent when none.
std::optional<std::string> edidMonitorName(const std::uint8_t* edid, std::size_t size);

}  // namespace vestrel
