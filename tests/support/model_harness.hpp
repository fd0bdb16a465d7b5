#pragma once
// A HostModel over the doubles of model_doubles.hpp, with a main actor the
// test drives and a clock the test moves: the starting point of the host
// model's unit tests (and of views that want a model to show).

#include <memory>

#include "base/main_actor.hpp"
#include "base/scheduler.hpp"
#include "model/host_model.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "platform/power_inhibitor.hpp"
#include "platform/user_defaults.hpp"
#include "support/model_doubles.hpp"

namespace vestrel::test {

struct ModelHarness {
    ModelHarness();

    std::shared_ptr<ManualMainActor> mainActor = std::make_shared<ManualMainActor>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingUserDefaults> defaults = std::make_shared<RecordingUserDefaults>();
    std::shared_ptr<MemoryCloudKeyValueStore> cloud = std::make_shared<MemoryCloudKeyValueStore>();
    std::shared_ptr<FakeComputerFacts> facts = std::make_shared<FakeComputerFacts>();
    std::shared_ptr<RecordingHostServer> server = std::make_shared<RecordingHostServer>();
    std::shared_ptr<FakeKeyRing> keyRing;  // made when the model asks for it
    std::vector<std::string> keyRingIssued;  // key ids the key ring starts with ("<id>" for device "Device <id>")
    TrustStore::RelayRoom room{"room-1", "token-1"};
    std::shared_ptr<FakeRelayClientFactory> relayClients = std::make_shared<FakeRelayClientFactory>();
    std::shared_ptr<FakeViewerSessionFactory> sessions = std::make_shared<FakeViewerSessionFactory>();
    std::shared_ptr<RecordingAgentHost> agentHost = std::make_shared<RecordingAgentHost>();
    std::shared_ptr<MemoryRunLog> runLog = std::make_shared<MemoryRunLog>();
    std::shared_ptr<RecordingPowerInhibitor> power = std::make_shared<RecordingPowerInhibitor>();
    std::shared_ptr<RecordingPairingPanel> panel = std::make_shared<RecordingPairingPanel>();
    std::shared_ptr<CountingPairingSound> sound = std::make_shared<CountingPairingSound>();

    HostModelServices services();
    // Makes the model (reading the settings stored so far).
    std::shared_ptr<HostModel> makeModel();
    // Queues a session for the next channel and adopts a channel; returns that session.
    std::shared_ptr<FakeViewerSession> connect(HostModel& model, const std::string& deviceName,
                                               const std::string& keyID);
    int connected = 0;  // each connected session starts a second after the one before
    // Runs what was posted to the main actor.
    int runMain() { return mainActor->runPending(); }
};

}  // namespace vestrel::test
