#pragma once
// MacEnvironment: the services behind the computer's facts, in one value the
// owner builds and hands to whatever reads a fact. The host builds the
// system's own once at start (systemMacEnvironment) and sets its user
// defaults and device identifier; tests build one of doubles and fixture
// roots. Every fact reads the services at the time of the call.

#include <functional>
#include <memory>

#include "wire/uuid.hpp"

namespace vestrel {

class DisplayNameCache;
class DisplayServer;
class LoginItems;
class LoginSession;
class NetworkInterfaces;
class PowerInhibitor;
class RootFolder;
class SettingsOpener;
class ToolRunner;
class UserDefaults;

struct MacEnvironment {
    std::shared_ptr<const RootFolder> root;
    std::shared_ptr<DisplayServer> displays;
    // The screens' own names, filled by refreshDisplayNames.
    std::shared_ptr<DisplayNameCache> displayNames;
    std::shared_ptr<NetworkInterfaces> interfaces;
    std::shared_ptr<LoginSession> session;
    std::shared_ptr<ToolRunner> tools;
    std::shared_ptr<LoginItems> loginItems;
    std::shared_ptr<SettingsOpener> settings;
    std::shared_ptr<PowerInhibitor> power;
    // The permission markers and the owner's consent live here.
    std::shared_ptr<UserDefaults> defaults;
    // This computer's stable device identifier (the trust store's).
    std::function<Uuid()> deviceID;
};

// The real backends, each made afresh: in-memory user defaults and a nil
// device identifier until the owner sets its own. Call it once and share the result.
MacEnvironment systemMacEnvironment();

}  // namespace vestrel
