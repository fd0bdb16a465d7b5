#pragma once
// A HostModel over the doubles of model_doubles.hpp, with a main actor the
// test drives and a clock the test moves: the starting point of the host
// model's unit tests (and of views that want a model to show).

#include <memory>

#include "base/main_actor.hpp"
#include "base/scheduler.hpp"
#include "model/host_model.hpp"
#include "model/main_actor_timer.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "platform/network_path_monitor.hpp"
#include "platform/power_inhibitor.hpp"
#include "platform/screen_change_monitor.hpp"
#include "platform/session_events.hpp"
#include "platform/user_defaults.hpp"
#include "support/base/manual_main_actor.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/model_doubles.hpp"
#include "support/platform/manual_path_monitor.hpp"
#include "support/platform/manual_screen_change_monitor.hpp"
#include "support/platform/manual_session_events.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/platform/recording_power_inhibitor.hpp"

namespace vestrel::test {

struct ModelHarness {
    ModelHarness();
    // Runs what is still posted: a job that holds the main actor must not outlive it.
    ~ModelHarness();
    ModelHarness(const ModelHarness&) = delete;
    ModelHarness& operator=(const ModelHarness&) = delete;

    std::shared_ptr<ManualMainActor> mainActor = std::make_shared<ManualMainActor>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingUserDefaults> defaults = std::make_shared<RecordingUserDefaults>();
    std::shared_ptr<MemoryCloudKeyValueStore> cloud = std::make_shared<MemoryCloudKeyValueStore>();
    // The computer: both its facts and its status component.
    std::shared_ptr<FakeComputerFacts> facts = std::make_shared<FakeComputerFacts>();
    std::shared_ptr<RecordingHostServer> server = std::make_shared<RecordingHostServer>();
    std::shared_ptr<FakeKeyRing> keyRing;  // made when the model asks for it
    std::vector<std::string> keyRingIssued;  // key ids the key ring starts with ("<id>" for device "Device <id>")
    TrustStore::RelayRoom room{"room-1", "token-1"};
    std::optional<std::string> roomError;  // when set, the relay room can't be read
    std::shared_ptr<FakeRelayClientFactory> relayClients = std::make_shared<FakeRelayClientFactory>();
    std::shared_ptr<FakeViewerSessionFactory> sessions = std::make_shared<FakeViewerSessionFactory>();
    std::shared_ptr<RecordingAgentHost> agentHost = std::make_shared<RecordingAgentHost>();
    std::shared_ptr<MemoryRunLog> runLog = std::make_shared<MemoryRunLog>();
    std::shared_ptr<RecordingPowerInhibitor> power = std::make_shared<RecordingPowerInhibitor>();
    // The display assertion's own, so tests tell it from the system's and the activity's.
    std::shared_ptr<RecordingPowerInhibitor> displayPower = std::make_shared<RecordingPowerInhibitor>();
    std::shared_ptr<ManualScreenChangeMonitor> screenChanges = std::make_shared<ManualScreenChangeMonitor>();
    std::shared_ptr<ManualSessionEvents> sessionEvents = std::make_shared<ManualSessionEvents>();
    std::shared_ptr<RecordingPairingPanel> panel = std::make_shared<RecordingPairingPanel>();
    std::shared_ptr<CountingPairingSound> sound = std::make_shared<CountingPairingSound>();
    std::shared_ptr<ManualPathMonitor> pathMonitor = std::make_shared<ManualPathMonitor>();

    HostModelServices services();
    // Makes the model (reading the settings stored so far).
    std::shared_ptr<HostModel> makeModel();
    // Queues a session for the next channel and has the server hand the model
    // a channel (starting the model first when it isn't); returns that session.
    std::shared_ptr<FakeViewerSession> connect(HostModel& model, const std::string& deviceName,
                                               const std::string& keyID);
    int connected = 0;  // each connected session starts a second after the one before
    // A device asks to pair, and gives up, through the server's policy, as a
    // handshake would; the model is started first when it has no policy yet.
    void askToPair(HostModel& model, const Uuid& id, const PeerInfo& peer, const std::string& code,
                   std::function<void(bool)> decide);
    void giveUpPairing(HostModel& model, const Uuid& id);
    // The handshake stores the key of a device the owner allowed, through the
    // server's policy (the key ring issues, or fails as told by
    // keyRing->failIssuing), then the main actor runs; the grant handed out.
    std::optional<IssuedKeyGrant> storeKey(const PeerInfo& peer);
    // The agent host reports a run record, as from its queue, through the
    // hook start() installs; the model is started first when it has none yet.
    void reportRun(HostModel& model, const AgentRunRecord& record);
    // Runs what was posted to the main actor.
    int runMain() { return mainActor->runPending(); }
    // The harness's clock and main actor, for windows and views that time work.
    MainActorTimers timers() const { return {scheduler, mainActor}; }
    // Moves the clock, then runs what came due on the main actor.
    void advance(Duration by) {
        scheduler->advance(by);
        runMain();
    }

    // Background work: posted to the main actor, unless held, when it waits
    // in heldBackground until the test runs or drops it.
    bool holdBackground = false;
    std::vector<Job> heldBackground;
    std::vector<std::string>* backgroundJournal = nullptr;  // when set, each job appends "background"
};

}  // namespace vestrel::test
