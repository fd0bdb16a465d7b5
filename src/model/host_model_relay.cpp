// The relay link: which link the Mac uses (the owner's, the cloud store's or
// a viewer's offer, in that order of authority), the one relay client for it,
// and what that client reports. Main actor.

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "connection/relay_link.hpp"
#include "model/host_model.hpp"

namespace vestrel {
namespace {

constexpr const char* kNoRelaySchemeText = "Use an address that starts with wss://.";
constexpr const char* kNoRelayRoomText =
    "This Mac's relay room couldn't be read from the keychain. Check the keychain folder, then restart Vestrel Host.";

// Set for good once the owner saves a link, even an empty one.
bool ownerChoseRelayURL(const UserDefaults& defaults) {
    auto chosen = defaults.object(HostModel::Keys::relayURLChosen);
    return chosen && chosen->is_boolean() && chosen->get<bool>();
}

}  // namespace

bool HostModel::relayIsUnusable() const {
    if (relayState_ && relayState_->kind == RelayState::Kind::refused) return true;
    return !relayURL_.empty() && !makeRelayAddress(relayURL_, relayRoom_.room);
}

bool HostModel::takesRelayOffers() const {
    if (relayIsUnusable()) return true;
    return relayURL_.empty() && !ownerChoseRelayURL(*services_.defaults);
}

void HostModel::applyRelayURL(const std::string& text) {
    assertOnMainActor();
    const std::string link = trimmedRelayLink(text);
    if (relayLinkProblem(link)) return;  // the entry shows the problem; nothing changes

    services_.defaults->set(Keys::relayURLChosen, true);
    store(relaySetUpBy_, std::optional<std::string>{}, Property::relaySetUpBy);
    services_.defaults->remove(Keys::relaySetUpBy);
    setRelayURL(link);

    // The owner's other devices learn the link; clearing it never clears theirs.
    if (makeRelayAddress(link, relayRoom_.room)) {
        services_.cloud->set(Keys::relayURL, link);
        services_.cloud->synchronize();
    }
}

std::optional<RelayAddress> HostModel::ownRelayAddress() const {
    if (relayRoomProblem_) return std::nullopt;
    return makeRelayAddress(relayURL_, relayRoom_.room);
}

void HostModel::connectRelay() {
    assertOnMainActor();
    if (relay_) {
        relay_->stop();
        storeAndTell(relay_, std::shared_ptr<RelayClient>{}, Property::relay);
    }

    if (relayRoomProblem_ && makeRelayAddress(relayURL_, relayRoom_.room)) {
        hostLog().error("The relay isn't used: this Mac's relay room couldn't be read");
        store(relayState_, std::optional<RelayState>{RelayState::failed(kNoRelayRoomText)},
              Property::relayState);
    } else if (auto address = ownRelayAddress()) {
        auto client = services_.relayClients->make(*address, relayRoom_.token);
        // A replaced client's late reports are told apart by identity.
        std::weak_ptr<RelayClient> weakClient = client;
        client->setOnState(hop<RelayState>([weakClient](HostModel& model, RelayState state) {
            auto reporter = weakClient.lock();
            if (reporter) model.relayStateChanged(std::move(state), reporter);
        }));
        // Relayed viewers go straight to the handshake, on the relay's queue.
        client->setOnViewer([server = server_](std::shared_ptr<FramedConnection> connection) {
            server->accept(std::move(connection));
        });
        storeAndTell(relay_, client, Property::relay);
        store(relayState_, std::optional<RelayState>{RelayState::connecting()}, Property::relayState);
        client->start();
    } else {
        const std::string link = trimmedRelayLink(relayURL_);
        std::optional<RelayState> state;
        if (!link.empty()) state = RelayState::failed(relayLinkProblem(link).value_or(kNoRelaySchemeText));
        store(relayState_, std::move(state), Property::relayState);
    }

    publishDirectoryRecord();  // the record carries the relay address
}

void HostModel::relayStateChanged(RelayState state, const std::shared_ptr<RelayClient>& client) {
    assertOnMainActor();
    if (!client || client != relay_) return;  // a stopped client's late report
    const bool wasUnusable = relayIsUnusable();
    store(relayState_, std::optional<RelayState>{std::move(state)}, Property::relayState);
    if (!wasUnusable && relayIsUnusable()) {
        // Refused: the link shared by the owner's devices may do, and viewers may now offer theirs.
        adoptCloudRelay();
        broadcastHostInfo();
    }
}

void HostModel::adoptCloudRelay() {
    assertOnMainActor();
    if (!relayIsUnusable() && (!relayURL_.empty() || ownerChoseRelayURL(*services_.defaults))) return;
    auto shared = services_.cloud->string(Keys::relayURL);
    if (!shared || shared->empty() || *shared == relayURL_) return;
    if (!makeRelayAddress(*shared, relayRoom_.room)) return;

    store(relaySetUpBy_, std::optional<std::string>{}, Property::relaySetUpBy);
    services_.defaults->remove(Keys::relaySetUpBy);
    // Not the owner's choice: a later change in the cloud store may still replace it.
    setRelayURL(*shared);
}

void HostModel::acceptRelayOffer(const RelayOffer& offer, const PeerInfo& peer) {
    assertOnMainActor();
    if (!relayIsUnusable() && (!relayURL_.empty() || ownerChoseRelayURL(*services_.defaults))) return;

    // The relay key travels as the link's fragment. The link itself is a
    // secret: only the device's name is logged.
    auto link = relayLinkWithKey(offer.url, offer.key);
    if (!link || !makeRelayAddress(*link, relayRoom_.room)) {
        hostLog().error("{} offered a relay that isn't usable", escapedForLog(peer.name));
        return;
    }
    if (*link == relayURL_) return;

    hostLog().info("Using the relay {} offered", escapedForLog(peer.name));
    store(relaySetUpBy_, std::optional<std::string>{peer.name}, Property::relaySetUpBy);
    services_.defaults->set(Keys::relaySetUpBy, peer.name);
    setRelayURL(*link);
}

void HostModel::observeCloudChanges() {
    services_.cloud->setOnExternalChange(
        hop<const std::vector<std::string>&>([](HostModel& model, std::vector<std::string>) {
            model.adoptCloudRelay();
            model.reloadAccountKeyInBackground();
        }));
}

}  // namespace vestrel
