// Network changes: each path update refreshes the addresses, and a change to
// a usable network asks the relay client to reconnect a second later (a burst
// of changes gives one reconnect). Main actor, except the path handler.

#include "model/host_model.hpp"
#include "model/network_description.hpp"

namespace vestrel {
namespace {

constexpr auto kRelayNudgeDelay = std::chrono::seconds(1);
constexpr const char* kNetworkChangedReason = "The network changed";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::optional<std::string> networkDescription(const NetworkPath& path) {
    if (!path.satisfied) return std::nullopt;
    std::string description;
    auto append = [&description](const std::string& part) {
        if (!description.empty()) description += ' ';
        description += part;
    };
    for (const auto& name : path.interfaces) {
        // Peer-to-peer Wi-Fi links come and go without changing how the relay is reached.
        if (startsWith(name, "awdl") || startsWith(name, "llw")) continue;
        append(name);
    }
    for (const auto& gateway : path.gateways) append(gateway);
    return description;
}

void HostModel::nudgeRelay(const std::string& reason) {
    assertOnMainActor();
    if (relayNudge_) relayNudge_->cancel();
    // Weak: a model that goes within the second has no relay left to nudge.
    auto nudge = MainActorTimer::once(services_.scheduler, services_.mainActor, kRelayNudgeDelay,
                                      [weakModel = weak_from_this(), reason] {
                                          auto model = weakModel.lock();
                                          if (model && model->relay_) model->relay_->reconnectNow(reason);
                                      });
    relayNudge_ = std::move(nudge);
}

void HostModel::networkChanged(std::optional<std::string> description) {
    assertOnMainActor();
    refreshAddresses();
    const bool sawBefore = sawNetwork_;
    sawNetwork_ = true;
    if (description == network_) return;
    const bool usable = description.has_value();
    network_ = std::move(description);
    // The first update only records the network; losing it only records that there is none.
    if (usable && sawBefore) nudgeRelay(kNetworkChangedReason);
}

void HostModel::startPathMonitor() {
    if (!services_.pathMonitor) return;
    // The description is made on the monitor's queue; the model hears it on the main actor.
    services_.pathMonitor->start(
        [changed = hop<std::optional<std::string>>([](HostModel& model, std::optional<std::string> description) {
             model.networkChanged(std::move(description));
         })](const NetworkPath& path) { changed(networkDescription(path)); });
}

}  // namespace vestrel
