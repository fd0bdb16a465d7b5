#include <cerrno>

#include "model/host_model.hpp"

namespace vestrel {

PairingFailure::Cause PairingFailure::causeOf(const Error& error) {
    switch (error.systemCode) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Cause::diskFull;
        case EROFS:
        case EACCES:
        case EPERM:
            return Cause::readOnly;
        default:
            return Cause::other;
    }
}

void HostModel::showPairingRequest(const Uuid& id, const PeerInfo& peer, std::string code,
                                   std::function<void(bool)> decide) {
    assertOnMainActor();
    // At most one request waits: an older one is declined (its device gets the refusal).
    if (pairing_ && pairing_->decide) pairing_->decide(false);
    PairingRequest request;
    request.id = id;
    request.deviceID = peer.deviceID;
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
    if (!pairing_ || pairing_->id != id || pairing_->stage != PairingRequest::Stage::waiting) return;
    auto decide = std::move(pairing_->decide);
    pairing_->decide = nullptr;
    if (decide) decide(allow);
    if (allow) {
        // The panel stays until the key is stored: a key that can't be
        // stored is a failure the owner must see (pairingKeyStored).
        auto storing = pairing_;
        storing->stage = PairingRequest::Stage::storingKey;
        storeAndTell(pairing_, std::move(storing), Property::pairing);
    } else {
        closePairing();
    }
    // The handshake issues the key on its own queue; the paired callback
    // refreshes the list too, this covers a device that never reports.
    pairedDevicesRefresh_ = MainActorTimer::once(services_.scheduler, services_.mainActor, kPairedDevicesRefreshDelay,
                                                 [weak = weak_from_this()] {
                                                     if (auto model = weak.lock()) model->refreshPairedDevices();
                                                 });
}

void HostModel::pairingKeyStored(const PeerInfo& device, const Result<void>& stored) {
    assertOnMainActor();
    if (!pairing_ || pairing_->stage != PairingRequest::Stage::storingKey || pairing_->deviceID != device.deviceID) {
        return;  // a newer request took the panel meanwhile
    }
    if (stored) {
        closePairing();
        return;
    }
    auto failed = pairing_;
    failed->stage = PairingRequest::Stage::failed;
    failed->failure = PairingFailure{PairingFailure::causeOf(stored.error())};
    storeAndTell(pairing_, std::move(failed), Property::pairing);
}

void HostModel::closeFailedPairing(const Uuid& id) {
    assertOnMainActor();
    if (!pairing_ || pairing_->id != id || pairing_->stage != PairingRequest::Stage::failed) return;
    closePairing();
}

void HostModel::dismissPairingRequest(const Uuid& id) {
    assertOnMainActor();
    // A failed pairing stays on the panel until the owner closes it, although its device has gone.
    if (!pairing_ || pairing_->id != id || pairing_->stage == PairingRequest::Stage::failed) return;
    closePairing();
}

void HostModel::closePairing() {
    storeAndTell(pairing_, std::optional<PairingRequest>(), Property::pairing);
    if (services_.pairingPanel) services_.pairingPanel->close();
}

}  // namespace vestrel
