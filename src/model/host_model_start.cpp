#include "model/host_model.hpp"

namespace vestrel {

// The order matters: every callback is in place before the listener starts
// (step 11), and the run-record hook before any viewer can ask for a run.
void HostModel::start() {
    assertOnMainActor();
    // 1-2: the flags from the first reading at once; permissions and console
    // read afresh off the main actor.
    applyPermissions(canRecordScreen_, canControl_);
    refreshPermissions();
    checkReadiness();        // 3

    // 4: a new account key changes what the advertisement and the record say.
    keyRing_->setOnAccountKeyChange(hop<>([](HostModel& model) {
        model.server_->updateAdvertisement(model.makeAdvertisement());
        model.publishDirectoryRecord();
    }));

    installServerCallbacks();  // 5-8
    loadAgentRuns();           // 9
    updateSystemKeepAwake();   // 10

    server_->setAdvertisement(makeAdvertisement());  // 11: the listener starts here
    publishDirectoryRecord();                        // 12

    adoptCloudRelay();      // 13
    connectRelay();         // 14
    observeCloudChanges();  // 15
    startPathMonitor();     // 16
    startHeartbeat();       // 17
    observeSystemEvents();  // 18-20
}

void HostModel::installServerCallbacks() {
    // 5: the handshake's policy. Identity and key lookups are answered on the
    // connection's queue without a hop, a pairing's key is issued off it (it
    // waits for the disk); the owner's part hops to the main actor.
    ServerPolicy policy;
    policy.me = [facts = services_.facts] { return facts->localPeerInfo(); };
    policy.trustKey = [keyRing = keyRing_](const std::string& keyID, const PeerInfo& device) {
        return keyRing->key(keyID, device);
    };
    // Whether the key could be stored reaches the owner's panel too.
    policy.issueKey = [keyRing = keyRing_,
                       stored = hop<const PeerInfo&, const Result<void>&>(
                           [](HostModel& model, PeerInfo device, Result<void> result) {
                               model.pairingKeyStored(device, result);
                           })](const PeerInfo& device) -> std::optional<IssuedKeyGrant> {
        auto issued = keyRing->issueKey(device);
        if (!issued) {
            stored(device, issued.error());
            return std::nullopt;
        }
        stored(device, {});
        return std::move(issued).value();
    };
    policy.approvePairing =
        hop<const Uuid&, const PeerInfo&, const std::string&, std::function<void(bool)>>(
            [](HostModel& model, Uuid id, PeerInfo peer, std::string code, std::function<void(bool)> decide) {
                model.showPairingRequest(id, peer, std::move(code), std::move(decide));
            });
    policy.pairingAbandoned =
        hop<const Uuid&>([](HostModel& model, Uuid id) { model.dismissPairingRequest(id); });
    server_->setPolicy(std::move(policy));

    // 6
    server_->setOnState(hop<const ServerState&>([](HostModel& model, ServerState state) {
        model.store(model.serverState_, std::move(state), Property::serverState);
        model.refreshAddresses();
    }));
    // 7
    server_->setOnChannel(hop<std::shared_ptr<SecureChannel>>(
        [](HostModel& model, std::shared_ptr<SecureChannel> channel) { model.adoptChannel(std::move(channel)); }));
    // 8: whatever device it names, the list is read again from the key ring.
    server_->setOnPaired(hop<const PeerInfo&>([](HostModel& model, PeerInfo) { model.refreshPairedDevices(); }));
}

}  // namespace vestrel
