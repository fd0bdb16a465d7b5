#pragma once
// The computer's displays as DisplayInfo records: XRandR monitors, one point
// per pixel, the main (primary) display first. Display names come from the
// screens themselves (EDID), kept in a cache that refreshDisplayNames fills;
// until then, and for screens without a name, the fallback names apply.
// Everything here may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_server.hpp"
#include "wire/host_payloads.hpp"

namespace vestrel {

// Identifiers of the online displays (possibly none).
std::vector<std::uint32_t> onlineDisplays();
std::vector<Monitor> onlineMonitors();

// Active displays, main display first, the rest in the system's order.
std::vector<DisplayInfo> activeDisplays();
std::vector<DisplayInfo> activeDisplays(const std::vector<Monitor>& monitors);

// index: the monitor's position (from 0) in the system's list, which numbers
// the fallback name "Display <index + 1>".
DisplayInfo makeDisplayInfo(std::size_t index, const Monitor& monitor, std::uint32_t mainDisplay);

// The cached name of a display, if its screen has one.
std::optional<std::string> displayName(std::uint32_t display);
// Rebuilds the name cache from the current screens.
void refreshDisplayNames();

}  // namespace vestrel
