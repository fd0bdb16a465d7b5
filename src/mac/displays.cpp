#include "mac/displays.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "mac/mac_environment.hpp"

namespace vestrel {
namespace {

struct NameCache {
    std::mutex lock;
    std::map<std::uint32_t, std::string> names;
};

NameCache& nameCache() {
    static NameCache cache;
    return cache;
}

}  // namespace

std::vector<Monitor> onlineMonitors() { return macEnvironment().displays->onlineMonitors(); }

std::vector<std::uint32_t> onlineDisplays() {
    std::vector<std::uint32_t> ids;
    for (const auto& monitor : onlineMonitors()) ids.push_back(monitor.id);
    return ids;
}

DisplayInfo makeDisplayInfo(std::size_t index, const Monitor& monitor, std::uint32_t mainDisplay) {
    DisplayInfo info;
    info.id = monitor.id;
    if (auto name = displayName(monitor.id)) {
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

std::vector<DisplayInfo> activeDisplays(const std::vector<Monitor>& monitors) {
    if (monitors.empty()) return {};
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    std::uint32_t main = primary != monitors.end() ? primary->id : monitors.front().id;
    std::vector<DisplayInfo> displays;
    for (std::size_t i = 0; i < monitors.size(); ++i) displays.push_back(makeDisplayInfo(i, monitors[i], main));
    std::stable_partition(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isMain; });
    return displays;
}

std::vector<DisplayInfo> activeDisplays() { return activeDisplays(macEnvironment().displays->activeMonitors()); }

std::optional<std::string> displayName(std::uint32_t display) {
    auto& cache = nameCache();
    std::lock_guard lock(cache.lock);
    if (auto it = cache.names.find(display); it != cache.names.end()) return it->second;
    return std::nullopt;
}

void refreshDisplayNames() {
    auto names = macEnvironment().displays->screenNames();
    auto& cache = nameCache();
    std::lock_guard lock(cache.lock);
    cache.names = std::move(names);
}

}  // namespace vestrel
