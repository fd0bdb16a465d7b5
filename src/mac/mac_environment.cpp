#include "mac/mac_environment.hpp"

#include <mutex>

#include "base/log.hpp"

namespace vestrel {
namespace {

std::mutex environmentLock;

MacEnvironment& current() {
    static MacEnvironment environment = systemMacEnvironment();
    return environment;
}

template <typename T>
void fill(T& member, const T& fallback) {
    if (!member) member = fallback;
}

}  // namespace

MacEnvironment systemMacEnvironment() {
    MacEnvironment environment;
    environment.root = std::make_shared<const RootFolder>("/");
    environment.displays = systemDisplayServer();
    environment.interfaces = std::make_shared<SystemNetworkInterfaces>();
    environment.session = systemLoginSession();
    environment.tools = systemToolRunner();
    environment.loginItems = systemLoginItems();
    environment.settings = systemSettingsOpener();
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    environment.deviceID = [] {
        static std::once_flag warned;
        std::call_once(warned, [] { hostLog().warn("No device identifier installed; introducing this computer with a nil one"); });
        return Uuid();
    };
    return environment;
}

MacEnvironment macEnvironment() {
    std::lock_guard lock(environmentLock);
    return current();
}

void installMacEnvironment(MacEnvironment environment) {
    MacEnvironment system = systemMacEnvironment();
    fill(environment.root, system.root);
    fill(environment.displays, system.displays);
    fill(environment.interfaces, system.interfaces);
    fill(environment.session, system.session);
    fill(environment.tools, system.tools);
    fill(environment.loginItems, system.loginItems);
    fill(environment.settings, system.settings);
    fill(environment.defaults, system.defaults);
    fill(environment.deviceID, system.deviceID);
    std::lock_guard lock(environmentLock);
    current() = std::move(environment);
}

}  // namespace vestrel
