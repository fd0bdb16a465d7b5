/*
 * Makes the advertisement for the listener and the record published to the cloud directory, both
 * from the model's current state. An address refresh reads the reachable addresses in the
 * background for the ready server's port, then hops back to the main actor, where a changed list
 * publishes the record again. A read counter lets only the latest refresh take effect.
 */
#include "connection/relay_link.hpp"
#include "model/host_model.hpp"

namespace vestrel {

MacAdvertisement HostModel::makeAdvertisement() const {
    MacAdvertisement advertisement;
    advertisement.deviceID = services_.facts->deviceID();
    advertisement.name = macName_;
    advertisement.kind = kind_;
    advertisement.accountKeyID = keyRing_->currentAccountKeyID();
    advertisement.version = 1;
    return advertisement;
}

void HostModel::publishDirectoryRecord() {
    assertOnMainActor();
    auto& facts = *services_.facts;
    MacDirectoryRecord record;
    record.deviceID = facts.deviceID();
    record.name = macName_;
    record.kind = kind_;
    record.modelIdentifier = productName_;
    record.osVersion = facts.osVersionString();
    record.hostVersion = facts.appVersion();
    record.accountKeyID = keyRing_->currentAccountKeyID();
    record.lastSeen = services_.scheduler->wallNow();
    record.addresses = addresses_;
    // Unlike the host information, the record keeps a link the relay refused:
    // the owner's devices may still hold the key it needs.
    record.relay = ownRelayAddress();
    record.publish(*services_.cloud);
}

void HostModel::refreshAddresses() {
    assertOnMainActor();
    // Counted before the server check, so a stopped server also outdates a read in flight: with
    // read 4 pending, read 5 clears the list and 4 is dropped on arrival.
    const std::uint64_t read = ++addressReads_;
    const auto* ready = std::get_if<ServerReady>(&serverState_);
    if (!ready) {
        applyAddresses(read, {});
        return;
    }
    auto apply = hop<std::uint64_t, std::vector<std::string>>(
        [](HostModel& model, std::uint64_t read, std::vector<std::string> current) {
            model.applyAddresses(read, std::move(current));
        });
    // The port is copied because serverState_ may change before this runs.
    services_.background([facts = services_.facts, port = ready->port, read, apply = std::move(apply)] {
        apply(read, facts->reachableAddresses(port));
    });
}

void HostModel::applyAddresses(std::uint64_t read, std::vector<std::string> current) {
    assertOnMainActor();
    if (read != addressReads_) return;  // a later read is on its way
    if (store(addresses_, std::move(current), Property::addresses)) publishDirectoryRecord();
}

}  // namespace vestrel
