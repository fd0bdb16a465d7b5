#include "model/system_computer_facts.hpp"

#include "mac/addresses.hpp"
#include "mac/displays.hpp"
#include "mac/identity.hpp"
#include "mac/mac_state.hpp"
#include "mac/permissions.hpp"
#include "mac/power_supply.hpp"
#include "platform/login_items.hpp"
#include "session/shareable_content.hpp"

namespace vestrel {
namespace {

class SystemComputerFacts final : public ComputerFacts {
public:
    explicit SystemComputerFacts(MacEnvironment environment) : environment_(std::move(environment)) {}

    MacKind kind() override { return cachedMacKind(); }
    std::string kindSymbol() override { return macKindSymbol(); }
    std::optional<std::string> productName() override { return cachedProductName(); }
    Uuid deviceID() override { return environment_.deviceID ? environment_.deviceID() : Uuid(); }

    std::optional<std::string> computerName() override { return vestrel::computerName(*environment_.root); }
    PeerInfo localPeerInfo() override { return vestrel::localPeerInfo(environment_); }
    std::string osVersionString() override { return vestrel::osVersionString(environment_); }
    std::string appVersion() override { return vestrel::appVersion(); }
    std::vector<std::string> reachableAddresses(std::uint16_t port) override {
        return vestrel::reachableAddresses(environment_, port);
    }

    bool canRecordScreen() override { return vestrel::canRecordScreen(environment_); }
    bool canControl() override { return vestrel::canControl(environment_); }
    LoginItemStatus loginItemStatus() override {
        return environment_.loginItems ? environment_.loginItems->status() : LoginItemStatus::notRegistered;
    }
    void setOpenAtLogin(bool on) override { vestrel::setOpenAtLogin(environment_, on); }

    bool isOnConsole() override { return vestrel::isOnConsole(environment_); }
    bool isOnACPower() override { return vestrel::isOnACPower(environment_); }
    MacStatus currentStatus() override { return currentMacStatus(environment_); }

    Readiness probeReadiness() override { return vestrel::probeReadiness(environment_); }
    void refreshDisplayNames() override { vestrel::refreshDisplayNames(environment_); }
    void invalidateShareableContent(bool prefetch) override { ShareableContent::shared().invalidate(prefetch); }

private:
    const MacEnvironment environment_;
};

}  // namespace

std::shared_ptr<ComputerFacts> makeSystemComputerFacts(MacEnvironment environment) {
    return std::make_shared<SystemComputerFacts>(std::move(environment));
}

}  // namespace vestrel
