/*
 * Hands the model a set of doubles the harness also keeps, so a test can script an answer before
 * the model asks and look at the record afterwards. The helpers play an outside event through the
 * hook or policy the model installed on a double, starting the model when that hook is missing,
 * then run the main actor so its effects are visible on return.
 */
#include "support/model_harness.hpp"

namespace vestrel::test {

ModelHarness::ModelHarness() = default;

ModelHarness::~ModelHarness() {
    // Jobs still held are dropped unrun, before the last run of the main actor.
    heldBackground.clear();
    runMain();
}

// The callbacks capture this harness, so it must outlive every use of them.
HostModelServices ModelHarness::services() {
    HostModelServices services;
    services.mainActor = mainActor;
    services.scheduler = scheduler;
    services.defaults = defaults;
    services.cloud = cloud;
    services.facts = facts;
    services.status = facts;
    services.server = server;
    // Each call replaces keyRing, which is null until the first. An id "k1" in keyRingIssued is
    // listed as "Device k1".
    services.makeKeyRing = [this](bool trustsAccount) {
        keyRing = std::make_shared<FakeKeyRing>(trustsAccount);
        for (const auto& keyID : keyRingIssued) keyRing->addIssued(keyID, "Device " + keyID);
        return keyRing;
    };
    // roomError is read at each call, so a test can make the room fail and recover.
    services.relayRoom = [this]() -> Result<TrustStore::RelayRoom> {
        if (roomError) return makeError(*roomError);
        return room;
    };
    services.relayClients = relayClients;
    services.sessions = sessions;
    services.agentHost = agentHost;
    services.runLog = runLog;
    services.power = power;
    services.pairingPanel = panel;
    services.pairingSound = sound;
    services.displayPower = displayPower;
    services.screenChanges = screenChanges;
    services.sessionEvents = sessionEvents;
    services.background = [this](Job job) {
        if (backgroundJournal) backgroundJournal->push_back("background");
        if (holdBackground) {
            heldBackground.push_back(std::move(job));
        } else {
            mainActor->post(std::move(job));
        }
    };
    services.pathMonitor = pathMonitor;
    return services;
}

std::shared_ptr<HostModel> ModelHarness::makeModel() { return HostModel::make(services()); }

void ModelHarness::askToPair(HostModel& model, const Uuid& id, const PeerInfo& peer, const std::string& code,
                             std::function<void(bool)> decide) {
    if (!server->policy) model.start();
    server->policy->approvePairing(id, peer, code, std::move(decide));
    runMain();
}

void ModelHarness::giveUpPairing(HostModel& model, const Uuid& id) {
    if (!server->policy) model.start();
    server->policy->pairingAbandoned(id);
    runMain();
}

// Needs a policy already set, as after askToPair: with no model at hand, it can't start one.
std::optional<IssuedKeyGrant> ModelHarness::storeKey(const PeerInfo& peer) {
    auto grant = server->policy->issueKey(peer);
    runMain();
    return grant;
}

void ModelHarness::reportRun(HostModel& model, const AgentRunRecord& record) {
    if (!agentHost->hasRecordHook()) model.start();
    agentHost->report(record);
    runMain();
}

std::shared_ptr<FakeViewerSession> ModelHarness::connect(HostModel& model, const std::string& deviceName,
                                                         const std::string& keyID) {
    // With the clock still, the first session starts at wallNow, the second one second later.
    auto session = std::make_shared<FakeViewerSession>(deviceName, keyID,
                                                        scheduler->wallNow() + std::chrono::seconds(connected++));
    sessions->queued.push_back(session);
    // The server hands over a channel, as from a connection's queue, through
    // the callback start() installs.
    if (!server->onChannel) model.start();
    // The channel is null, so the session must already be queued: there is no identity to build a
    // fresh one from.
    server->onChannel(nullptr);
    runMain();
    return session;
}

}  // namespace vestrel::test
