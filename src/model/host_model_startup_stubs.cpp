// Operations whose bodies come with the host's start-up: the relay link,
// keep-awake, the heartbeat, system events and readiness. Each stub keeps the
// model usable until its body lands in a file of its own; delete a stub here
// when its definition arrives.

#include "model/host_model.hpp"

namespace vestrel {

void HostModel::applyRelayURL(const std::string&) {}
void HostModel::connectRelay() {}
void HostModel::relayStateChanged(RelayAgent::State, const std::shared_ptr<RelayClient>&) {}
void HostModel::adoptCloudRelay() {}
void HostModel::acceptRelayOffer(const RelayOffer&, const PeerInfo&) {}
bool HostModel::relayIsUnusable() const { return false; }
bool HostModel::takesRelayOffers() const { return false; }
void HostModel::nudgeRelay(const std::string&) {}
void HostModel::networkChanged(std::optional<std::string>) {}

void HostModel::observeCloudChanges() {}
void HostModel::startPathMonitor() {}

}  // namespace vestrel
