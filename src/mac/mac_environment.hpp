#pragma once
// The services behind the computer's facts, in one place. The host installs
// its own (file-backed user defaults, the trust store's device identifier) at
// start; tests install doubles and fixture roots. Every fact reads the
// environment current at the time of the call, except the identity values
// that are worked out once per process (see identity.hpp).

#include <functional>
#include <memory>

#include "platform/display_server.hpp"
#include "platform/login_items.hpp"
#include "platform/login_session.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/root_folder.hpp"
#include "platform/settings_opener.hpp"
#include "platform/tool_runner.hpp"
#include "platform/user_defaults.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

struct MacEnvironment {
    std::shared_ptr<const RootFolder> root;
    std::shared_ptr<DisplayServer> displays;
    std::shared_ptr<NetworkInterfaces> interfaces;
    std::shared_ptr<LoginSession> session;
    std::shared_ptr<ToolRunner> tools;
    std::shared_ptr<LoginItems> loginItems;
    std::shared_ptr<SettingsOpener> settings;
    // The permission markers and the owner's consent live here.
    std::shared_ptr<UserDefaults> defaults;
    // This computer's stable device identifier (the trust store's).
    std::function<Uuid()> deviceID;
};

// The real backends; in-memory user defaults and a nil device identifier
// until the host installs its own.
MacEnvironment systemMacEnvironment();

// A copy of the current environment (the system's until one is installed).
MacEnvironment macEnvironment();
// Replaces the environment; members left empty keep the system's backend.
void installMacEnvironment(MacEnvironment environment);

}  // namespace vestrel
