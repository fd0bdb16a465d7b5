// Keep-awake: the display assertion follows the viewers that watch a display,
// the system assertion follows the owner's choice (and, on laptops, the mains).

#include "model/host_model.hpp"

namespace vestrel {

HostModel::LaptopKeepAwake HostModel::laptopKeepAwake() const {
    if (!keepsMacAwake_) return LaptopKeepAwake::off;
    return keepsMacAwakeOnPowerOnly_ ? LaptopKeepAwake::onPower : LaptopKeepAwake::always;
}

void HostModel::setLaptopKeepAwake(LaptopKeepAwake choice) {
    assertOnMainActor();
    // Each assignment goes through its setter, so both keys are written and
    // the system assertion is looked at again after each.
    switch (choice) {
        case LaptopKeepAwake::off:
            setKeepsMacAwake(false);  // "on power only" keeps its value for the next time
            break;
        case LaptopKeepAwake::onPower:
            setKeepsMacAwakeOnPowerOnly(true);
            setKeepsMacAwake(true);
            break;
        case LaptopKeepAwake::always:
            setKeepsMacAwakeOnPowerOnly(false);
            setKeepsMacAwake(true);
            break;
    }
}

void HostModel::updateDisplayKeepAwake() {
    assertOnMainActor();
    if (!keepAwakeWhileConnected_) {
        keepAwake_->set(false);
        return;
    }
    // Every adopted session counts, listed or not; one that streams the test
    // picture has a display too.
    bool someoneWatches = false;
    for (const auto& [id, session] : sessions_) {
        if (session->display()) {
            someoneWatches = true;
            break;
        }
    }
    keepAwake_->set(someoneWatches);
}

void HostModel::updateSystemKeepAwake() {
    assertOnMainActor();
    if (!keepsMacAwake_) {
        reachable_->set(false);
        return;
    }
    // "On power only" means something on laptops alone; desktops ignore it.
    bool onPowerRule = isLaptop() && keepsMacAwakeOnPowerOnly_;
    // The power source as the latest reading of the computer found it.
    reachable_->set(!onPowerRule || onACPower_);
}

}  // namespace vestrel
