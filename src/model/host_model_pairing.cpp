#include "model/host_model.hpp"

namespace vestrel {

void HostModel::showPairingRequest(const Uuid& id, const PeerInfo& peer, std::string code,
                                   std::function<void(bool)> decide) {
    assertOnMainActor();
    // At most one request waits: an older one is declined (its device gets the refusal).
    if (pairing_ && pairing_->decide) pairing_->decide(false);
    PairingRequest request;
    request.id = id;
    request.deviceName = peer.name;
    request.platform = peer.platform;
    request.code = std::move(code);
    request.decide = std::move(decide);
    storeAndTell(pairing_, std::optional<PairingRequest>(std::move(request)), Property::pairing);
    if (services_.pairingPanel) services_.pairingPanel->show(shared_from_this(), *pairing_);
    if (services_.pairingSound) services_.pairingSound->play();
}

void HostModel::answerPairing(bool allow, const Uuid& id) {
    assertOnMainActor();
    if (!pairing_ || pairing_->id != id) return;
    auto decide = std::move(pairing_->decide);
    if (decide) decide(allow);
    storeAndTell(pairing_, std::optional<PairingRequest>(), Property::pairing);
    if (services_.pairingPanel) services_.pairingPanel->close();
    // The handshake issues the key on its own queue; the paired callback
    // refreshes the list too, this covers a device that never reports.
    pairedDevicesRefresh_ = MainActorTimer::once(services_.scheduler, services_.mainActor, kPairedDevicesRefreshDelay,
                                                 [weak = weak_from_this()] {
                                                     if (auto model = weak.lock()) model->refreshPairedDevices();
                                                 });
}

void HostModel::dismissPairingRequest(const Uuid& id) {
    assertOnMainActor();
    if (!pairing_ || pairing_->id != id) return;
    storeAndTell(pairing_, std::optional<PairingRequest>(), Property::pairing);
    if (services_.pairingPanel) services_.pairingPanel->close();
}

}  // namespace vestrel
