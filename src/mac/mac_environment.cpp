/*
 * Gathers the services through which facts about the computer are read, choosing the system
 * backend for each. The result holds shared pointers, so copies of one environment use the same
 * services, while a second call gets its own name cache and its own user defaults.
 */
#include "mac/mac_environment.hpp"

#include <mutex>

#include "base/log.hpp"
#include "mac/displays.hpp"
#include "platform/display_server.hpp"
#include "platform/login_items.hpp"
#include "platform/login_session.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/power_inhibitor.hpp"
#include "platform/root_folder.hpp"
#include "platform/settings_opener.hpp"
#include "platform/tool_runner.hpp"
#include "platform/user_defaults.hpp"

namespace vestrel {

MacEnvironment systemMacEnvironment() {
    MacEnvironment environment;
    environment.root = std::make_shared<const RootFolder>("/");
    environment.displays = systemDisplayServer();
    environment.displayNames = std::make_shared<DisplayNameCache>();
    environment.interfaces = std::make_shared<SystemNetworkInterfaces>();
    environment.session = systemLoginSession();
    environment.tools = systemToolRunner();
    environment.loginItems = systemLoginItems();
    environment.settings = systemSettingsOpener();
    environment.power = systemPowerInhibitor();
    environment.defaults = std::make_shared<MemoryUserDefaults>();
    // std::function needs a copyable target and std::once_flag can't be copied, so the flag sits
    // behind a shared pointer. Copies of the environment share it, and the warning is logged once
    // however many of them ask.
    environment.deviceID = [warned = std::make_shared<std::once_flag>()] {
        std::call_once(*warned, [] { hostLog().warn("No device identifier set; introducing this computer with a nil one"); });
        return Uuid();
    };
    return environment;
}

}  // namespace vestrel
