#pragma once
// MacDoubles: a MacEnvironment made of doubles for one test: an empty
// fixture root, fake displays, a fixed login session, in-memory defaults and
// login items, a recording settings opener and power inhibitor, no network
// interfaces, and a fixed device identifier. Tests change the doubles through
// the members and hand `environment` to what they test.

#include <memory>

#include "mac/displays.hpp"
#include "mac/mac_environment.hpp"
#include "platform/display_server.hpp"
#include "platform/login_items.hpp"
#include "platform/login_session.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/power_inhibitor.hpp"
#include "platform/root_folder.hpp"
#include "platform/settings_opener.hpp"
#include "platform/tool_runner.hpp"
#include "platform/user_defaults.hpp"
#include "support/fixture_folder.hpp"
#include "support/platform/fake_display_server.hpp"
#include "support/platform/fixed_login_session.hpp"
#include "support/platform/fixed_network_interfaces.hpp"
#include "support/platform/memory_login_items.hpp"
#include "support/platform/recording_power_inhibitor.hpp"
#include "support/platform/recording_settings_opener.hpp"

namespace vestrel::test {

struct MacDoubles {
    FixtureFolder root;
    std::shared_ptr<FakeDisplayServer> displays = std::make_shared<FakeDisplayServer>();
    std::shared_ptr<FixedLoginSession> session = std::make_shared<FixedLoginSession>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<MemoryLoginItems> loginItems = std::make_shared<MemoryLoginItems>();
    std::shared_ptr<RecordingSettingsOpener> settings = std::make_shared<RecordingSettingsOpener>();
    std::shared_ptr<RecordingPowerInhibitor> power = std::make_shared<RecordingPowerInhibitor>();
    Uuid deviceID = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
    MacEnvironment environment = makeEnvironment();

private:
    MacEnvironment makeEnvironment() {
        MacEnvironment made;
        made.root = std::make_shared<const RootFolder>(root.path());
        made.displays = displays;
        made.displayNames = std::make_shared<DisplayNameCache>();
        made.interfaces = std::make_shared<FixedNetworkInterfaces>(std::vector<InterfaceAddress>{});
        made.session = session;
        made.tools = std::make_shared<ProcessToolRunner>();
        made.loginItems = loginItems;
        made.settings = settings;
        made.power = power;
        made.defaults = defaults;
        made.deviceID = [id = deviceID] { return id; };
        return made;
    }
};

}  // namespace vestrel::test
