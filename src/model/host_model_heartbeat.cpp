// The heartbeat: every 4 s the model reads the computer again (permissions,
// login item, console, power, name) and tells every viewer its status. Also
// the permission refresh that sets the flags every session reads, and the
// console check with the notice streaming viewers get when another user
// takes the console.

#include "base/log.hpp"
#include "model/host_model.hpp"

namespace vestrel {
namespace {

constexpr const char* kFallbackMacName = "Mac";

}  // namespace

void HostModel::startHeartbeat() {
    // Each tick hops once more, so the heartbeat never runs inside the timer's
    // own callback; the timer holds the model weakly.
    heartbeat_ = MainActorTimer::repeating(services_.scheduler, services_.mainActor, kHeartbeatInterval,
                                           hop<>([](HostModel& model) { model.heartbeat(); }));
}

void HostModel::heartbeat() {
    assertOnMainActor();
    refreshPermissions();
    updateConsoleState();
    updateSystemKeepAwake();  // a laptop's "on power only" follows the charger within a tick

    // A renamed computer is announced under its new name; the listener keeps
    // running. The directory record picks the name up at its next publication.
    std::string name = services_.facts->computerName().value_or(kFallbackMacName);
    if (store(macName_, std::move(name), Property::macName)) server_->updateAdvertisement(makeAdvertisement());

    if (sessions_.empty()) return;  // no viewer: no snapshot taken
    ControlMessage status(services_.facts->currentStatus());
    for (const auto& [id, session] : sessions_) sendControl(*session, status);
}

void HostModel::refreshPermissions() {
    assertOnMainActor();
    bool testPictureBefore = flags_->testPicture();
    bool canControlBefore = flags_->canControl();

    store(canRecordScreen_, services_.facts->canRecordScreen(), Property::canRecordScreen);
    store(canControl_, services_.facts->canControl(), Property::canControl);
    flags_->setTestPicture(alwaysShowTestPicture_ || !canRecordScreen_);
    flags_->setCanControl(canControl_);

    auto loginItem = services_.facts->loginItemStatus();
    store(opensAtLogin_, loginItem == LoginItemStatus::enabled, Property::opensAtLogin);
    store(opensAtLoginNeedsApproval_, loginItem == LoginItemStatus::requiresApproval,
          Property::opensAtLoginNeedsApproval);

    // Viewers learn whether they see the screen and may control it.
    if (flags_->testPicture() != testPictureBefore || flags_->canControl() != canControlBefore) broadcastHostInfo();
}

void HostModel::updateConsoleState() {
    assertOnMainActor();
    bool onConsole = services_.facts->isOnConsole();
    if (!store(isOnConsole_, onConsole, Property::isOnConsole)) return;
    if (onConsole) {
        hostLog().info("This user is back on the console");
        return;
    }
    hostLog().info("Another user is on the console: no screen to show until this user switches back");
    ControlMessage notice(Notice{Notice::Kind::warning, "Another user is using " + macName_,
                                 "The picture comes back when they switch back to this account."});
    for (const auto& [id, session] : sessions_) {
        if (session->display()) sendControl(*session, notice);
    }
}

}  // namespace vestrel
