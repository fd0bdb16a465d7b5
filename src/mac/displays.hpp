#pragma once
// The computer's displays as DisplayInfo records: XRandR monitors, one point
// per pixel, the main (primary) display first. Display names come from the
// screens themselves (EDID), kept in the environment's DisplayNameCache that
// refreshDisplayNames fills; until then, and for screens without a name, the
// fallback names apply. Everything here may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_server.hpp"
#include "wire/host_payloads.hpp"

namespace vestrel {

struct MacEnvironment;

// The screens' own names by display identifier. Any thread; each call holds
// the lock for that call only.
class DisplayNameCache {
public:
    std::optional<std::string> name(std::uint32_t display) const;
    std::map<std::uint32_t, std::string> names() const;
    void replace(std::map<std::uint32_t, std::string> names);

private:
    mutable std::mutex lock_;
    std::map<std::uint32_t, std::string> names_;
};

// Identifiers of the online displays (possibly none).
std::vector<std::uint32_t> onlineDisplays(const MacEnvironment& environment);
std::vector<Monitor> onlineMonitors(const MacEnvironment& environment);

// Active displays, main display first, the rest in the system's order.
std::vector<DisplayInfo> activeDisplays(const MacEnvironment& environment);
std::vector<DisplayInfo> activeDisplays(const std::vector<Monitor>& monitors,
                                        const std::map<std::uint32_t, std::string>& names = {});

// index: the monitor's position (from 0) in the system's list, which numbers
// the fallback name "Display <index + 1>"; name: the screen's own, if any.
DisplayInfo makeDisplayInfo(std::size_t index, const Monitor& monitor, std::uint32_t mainDisplay,
                            const std::optional<std::string>& name = std::nullopt);

// The cached name of a display, if its screen has one.
std::optional<std::string> displayName(const MacEnvironment& environment, std::uint32_t display);
// Rebuilds the name cache from the current screens.
void refreshDisplayNames(const MacEnvironment& environment);

}  // namespace vestrel
