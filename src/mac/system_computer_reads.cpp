/*
 * Puts the free functions that read the computer's state behind the ComputerReads interface, bound
 * to one environment. The object keeps that environment unchanged and hands it, or the service
 * needed from it, to the matching function. It stores no results itself; prepare calls the cached
 * hardware lookups ahead of their first use.
 */
#include "mac/system_computer_reads.hpp"

#include "mac/displays.hpp"
#include "mac/identity.hpp"
#include "mac/mac_state.hpp"
#include "mac/permissions.hpp"
#include "mac/power_supply.hpp"
#include "platform/root_folder.hpp"

namespace vestrel {
namespace {

class SystemComputerReads final : public ComputerReads {
public:
    // The environment's shared pointers keep its services alive for as long as this object exists.
    explicit SystemComputerReads(MacEnvironment environment) : environment_(std::move(environment)) {}

    void prepare() override {
        // The hardware facts look at the displays once; worked out here, the
        // main actor later finds them ready.
        cachedMacKind();
        cachedProductName();
    }
    // The qualifier is needed here and below: inside the class the method's name hides the free
    // function of the same name.
    bool canRecordScreen() override { return vestrel::canRecordScreen(environment_); }
    bool canControl() override { return vestrel::canControl(environment_); }
    LoginItemStatus loginItemStatus() override {
        // An environment built without login items reads as not registered.
        return environment_.loginItems ? environment_.loginItems->status() : LoginItemStatus::notRegistered;
    }
    void setOpenAtLogin(bool on) override { vestrel::setOpenAtLogin(environment_, on); }
    std::optional<std::string> computerName() override { return vestrel::computerName(*environment_.root); }
    bool isOnConsole() override { return vestrel::isOnConsole(environment_); }
    bool isOnACPower() override { return vestrel::isOnACPower(environment_); }
    MacStatus currentStatus() override { return currentMacStatus(environment_); }
    Readiness probeReadiness() override { return vestrel::probeReadiness(environment_); }
    void refreshDisplayNames() override { vestrel::refreshDisplayNames(environment_); }

private:
    const MacEnvironment environment_;
};

}  // namespace

std::shared_ptr<ComputerReads> makeSystemComputerReads(MacEnvironment environment) {
    return std::make_shared<SystemComputerReads>(std::move(environment));
}

}  // namespace vestrel
