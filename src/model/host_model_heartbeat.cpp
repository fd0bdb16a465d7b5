// The heartbeat: every 4 s the model asks the computer's status for a fresh
// reading (permissions, login item, console, power, name, and with viewers
// the status snapshot) and applies it when it comes: the flags every session
// reads, the console check with the notice streaming viewers get when another
// user takes the console, and the status every viewer is sent. The model
// never reads the computer itself.

#include "base/log.hpp"
#include "model/host_model.hpp"

namespace vestrel {
namespace {

constexpr const char* kFallbackMacName = "Mac";

}  // namespace

void HostModel::installStatusReports() {
    services_.status->setReports(
        hop<const ComputerSnapshot&>([](HostModel& model, ComputerSnapshot snapshot) { model.applySnapshot(snapshot); }),
        hop<const Readiness&>([](HostModel& model, Readiness facts) { model.finishReadiness(facts); }));
}

void HostModel::startHeartbeat() {
    // Each tick hops once more, so the heartbeat never runs inside the timer's
    // own callback; the timer holds the model weakly.
    heartbeat_ = MainActorTimer::repeating(services_.scheduler, services_.mainActor, kHeartbeatInterval,
                                           hop<>([](HostModel& model) { model.heartbeat(); }));
}

void HostModel::heartbeat() {
    assertOnMainActor();
    // No viewer: no status snapshot taken.
    services_.status->tick(!sessions_.empty());
}

void HostModel::refreshPermissions() {
    assertOnMainActor();
    services_.status->refresh();
}

void HostModel::applySnapshot(const ComputerSnapshot& snapshot) {
    assertOnMainActor();
    applyPermissions(snapshot.canRecordScreen, snapshot.canControl);
    applyLoginItem(snapshot.loginItem, snapshot.answersOpenAtLogin);
    applyConsole(snapshot.isOnConsole);
    onACPower_ = snapshot.isOnACPower;
    updateSystemKeepAwake();  // a laptop's "on power only" follows the charger within a tick

    // A renamed computer is announced under its new name; the listener keeps
    // running. The directory record picks the name up at its next publication.
    std::string name = snapshot.computerName.value_or(kFallbackMacName);
    if (store(macName_, std::move(name), Property::macName)) server_->updateAdvertisement(makeAdvertisement());

    if (!snapshot.isHeartbeat || !snapshot.status || sessions_.empty()) return;
    ControlMessage status(*snapshot.status);
    for (const auto& [id, session] : sessions_) sendControl(*session, status);
}

void HostModel::applyPermissions(bool canRecordScreen, bool canControl) {
    bool testPictureBefore = flags_->testPicture();
    bool canControlBefore = flags_->canControl();

    store(canRecordScreen_, canRecordScreen, Property::canRecordScreen);
    store(canControl_, canControl, Property::canControl);
    flags_->setTestPicture(alwaysShowTestPicture_ || !canRecordScreen_);
    flags_->setCanControl(canControl_);

    // Viewers learn whether they see the screen and may control it.
    if (flags_->testPicture() != testPictureBefore || flags_->canControl() != canControlBefore) broadcastHostInfo();
}

void HostModel::applyLoginItem(LoginItemStatus status, bool isAnswer) {
    const bool enabled = status == LoginItemStatus::enabled;
    const bool needsApproval = status == LoginItemStatus::requiresApproval;
    if (!isAnswer) {
        store(opensAtLogin_, enabled, Property::opensAtLogin);
        store(opensAtLoginNeedsApproval_, needsApproval, Property::opensAtLoginNeedsApproval);
        return;
    }
    // The switch was flipped by a click: it shows the system's answer even
    // when that is what the model already held.
    storeAndTell(opensAtLogin_, enabled, Property::opensAtLogin);
    storeAndTell(opensAtLoginNeedsApproval_, needsApproval, Property::opensAtLoginNeedsApproval);
}

void HostModel::applyConsole(bool onConsole) {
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
