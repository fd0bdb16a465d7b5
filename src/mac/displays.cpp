/*
 * Builds display records by joining two sources: the monitor list, asked of the display server on
 * each call, and the screen names, held in a cache. Only refreshDisplayNames queries the names, so
 * listing displays never waits for that query. A screen added since the last refresh therefore
 * shows its fallback name until the next one.
 */
#include "mac/displays.hpp"

#include <algorithm>

#include "mac/mac_environment.hpp"

namespace vestrel {

std::optional<std::string> DisplayNameCache::name(std::uint32_t display) const {
    std::lock_guard guard(lock_);
    if (auto it = names_.find(display); it != names_.end()) return it->second;
    return std::nullopt;
}

std::map<std::uint32_t, std::string> DisplayNameCache::names() const {
    std::lock_guard guard(lock_);
    return names_;
}

void DisplayNameCache::replace(std::map<std::uint32_t, std::string> names) {
    std::lock_guard guard(lock_);
    names_ = std::move(names);
}

std::vector<Monitor> onlineMonitors(const MacEnvironment& environment) { return environment.displays->onlineMonitors(); }

std::vector<std::uint32_t> onlineDisplays(const MacEnvironment& environment) {
    std::vector<std::uint32_t> ids;
    for (const auto& monitor : onlineMonitors(environment)) ids.push_back(monitor.id);
    return ids;
}

// A given name is used as it is, even an empty one; only an absent name brings the fallback.
// Points equal pixels here, so both sizes come from the same monitor fields.
DisplayInfo makeDisplayInfo(std::size_t index, const Monitor& monitor, std::uint32_t mainDisplay,
                            const std::optional<std::string>& name) {
    DisplayInfo info;
    info.id = monitor.id;
    if (name) {
        info.name = *name;
    } else {
        info.name = monitor.builtIn ? "Built-in Display" : "Display " + std::to_string(index + 1);
    }
    info.pixelWidth = monitor.width;
    info.pixelHeight = monitor.height;
    info.pointWidth = monitor.width;
    info.pointHeight = monitor.height;
    info.isMain = monitor.id == mainDisplay;
    info.isBuiltIn = monitor.builtIn;
    return info;
}

std::vector<DisplayInfo> activeDisplays(const std::vector<Monitor>& monitors,
                                        const std::map<std::uint32_t, std::string>& names) {
    if (monitors.empty()) return {};
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    // With no monitor marked primary the first one stands in, so a list that isn't empty still
    // gets a main display.
    std::uint32_t main = primary != monitors.end() ? primary->id : monitors.front().id;
    std::vector<DisplayInfo> displays;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        auto name = names.find(monitors[i].id);
        displays.push_back(makeDisplayInfo(i, monitors[i], main,
                                           name != names.end() ? std::optional(name->second) : std::nullopt));
    }
    // Reordering comes after naming, so numbers keep the system's order. Given unnamed external
    // monitors 5 and 7 with 7 primary, the result is 7 as "Display 2", then 5 as "Display 1". A
    // stable partition keeps the others in sequence.
    std::stable_partition(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isMain; });
    return displays;
}

std::vector<DisplayInfo> activeDisplays(const MacEnvironment& environment) {
    return activeDisplays(environment.displays->activeMonitors(), environment.displayNames->names());
}

std::optional<std::string> displayName(const MacEnvironment& environment, std::uint32_t display) {
    return environment.displayNames->name(display);
}

void refreshDisplayNames(const MacEnvironment& environment) {
    // The screens are queried before replace takes the cache's lock, so readers aren't held up
    // meanwhile. The whole map is swapped, which also drops the names of screens that are gone.
    environment.displayNames->replace(environment.displays->screenNames());
}

}  // namespace vestrel
