#pragma once
// HostModel: the one central object of the host. It owns every component,
// joins them the way the owner sees the host, keeps the owner's settings in
// the user defaults and the state the menu shows, answers pairing requests,
// tracks the viewers and their sessions, the relay link, keep-awake and
// readiness, and runs the heartbeat.
//
// Main actor: it is made, changed and destroyed there. Components report to it
// through callbacks that hold it weakly and hop to the main actor
// (hopToMain); it reaches them only through the ports in Services.
//
// Observation: every observed property has a change signal (observe). A
// property tells its observers only when an assignment changed its value;
// pairing and relay tell on every assignment. Side effects
// of the setters run after the value is stored, as each setter says.
//
// Operations are defined in files by concern: host_model.cpp (state,
// settings), host_model_start.cpp, host_model_viewers.cpp,
// host_model_pairing.cpp, host_model_agents.cpp, host_model_advertising.cpp,
// host_model_relay.cpp, host_model_network.cpp, host_model_keep_awake.cpp,
// host_model_heartbeat.cpp, host_model_system_events.cpp,
// host_model_readiness.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_command.hpp"
#include "agents/agent_host_settings.hpp"
#include "agents/agent_run_record.hpp"
#include "base/main_actor.hpp"
#include "base/result.hpp"
#include "base/scheduler.hpp"
#include "connection/host_server.hpp"
#include "connection/mac_advertisement.hpp"
#include "connection/relay_agent.hpp"
#include "connection/trust_store.hpp"
#include "mac/host_flags.hpp"
#include "mac/keep_awake.hpp"
#include "mac/readiness.hpp"
#include "model/agent_ports.hpp"
#include "model/computer_facts.hpp"
#include "model/computer_status_port.hpp"
#include "model/host_server_port.hpp"
#include "model/key_ring_port.hpp"
#include "model/main_actor_hop.hpp"
#include "model/main_actor_timer.hpp"
#include "model/model_states.hpp"
#include "model/observation.hpp"
#include "model/pairing_ports.hpp"
#include "model/relay_client_port.hpp"
#include "model/session_limits.hpp"
#include "model/viewer_session_port.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "platform/power_inhibitor.hpp"
#include "platform/user_defaults.hpp"
#include "wire/host_payloads.hpp"

namespace vestrel {

class NetworkPathMonitor;
class ScreenChangeMonitor;
class SessionEvents;

// Everything the model reaches, handed over by its owner (the application, or a test).
struct HostModelServices {
    std::shared_ptr<MainActor> mainActor;
    // Clocks and delays (pairing refresh, relay nudge, heartbeat).
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<CloudKeyValueStore> cloud;
    std::shared_ptr<ComputerFacts> facts;
    // The computer's status, read off the main actor: permissions, login
    // item, console, power, name, the status snapshot and readiness. Its
    // latest() reading gives the model's first values.
    std::shared_ptr<ComputerStatusPort> status;
    std::shared_ptr<HostServerPort> server;
    // Makes the key ring with the stored account-trust setting; it loads its keys there.
    std::function<std::shared_ptr<KeyRingPort>(bool trustsAccount)> makeKeyRing;
    // This Mac's relay room, read from the trust store (made on first use).
    std::function<Result<TrustStore::RelayRoom>()> relayRoom;
    std::shared_ptr<RelayClientFactory> relayClients;
    std::shared_ptr<ViewerSessionFactory> sessions;
    std::shared_ptr<AgentHostPort> agentHost;
    std::shared_ptr<RunLogPort> runLog;
    // Backs both keep-awake assertions and the activity held while viewers are listed.
    std::shared_ptr<PowerInhibitor> power;
    // Backs the display assertion alone, which also holds off the X server's
    // blanking and the desktop's screen saver; `power` when not given.
    std::shared_ptr<PowerInhibitor> displayPower;
    // The screens changing, and waking or the console changing hands; each is
    // optional, started by start() and stopped when the model goes.
    std::shared_ptr<ScreenChangeMonitor> screenChanges;
    std::shared_ptr<SessionEvents> sessionEvents;
    std::shared_ptr<PairingPanel> pairingPanel;
    std::shared_ptr<PairingSound> pairingSound;
    // Runs blocking work off the main actor (the account key reload).
    std::function<void(Job)> background;
    // Network path changes (they nudge the relay); started by start, stopped when the model goes.
    std::shared_ptr<NetworkPathMonitor> pathMonitor;
};

class HostModel : public std::enable_shared_from_this<HostModel> {
public:
    using Services = HostModelServices;
    using PairingRequest = vestrel::PairingRequest;
    using ServerState = vestrel::ServerState;
    using RelayState = vestrel::RelayState;
    using PairedDevice = vestrel::PairedDevice;
    using Date = std::chrono::system_clock::time_point;

    // A connected viewer as the menu lists it.
    struct Viewer {
        Uuid id;                // the session's identifier
        std::string name;       // the device's name from its handshake (self-asserted)
        DevicePlatform platform = DevicePlatform::iPhone;
        Date since;             // when the session was created
        std::string display;    // the streamed display's name, or "Agents"
        bool isTestPicture = false;
        bool isPeerToPeer = false;
        bool isRelayed = false;
        std::string keyID;      // the key the channel was opened with

        bool operator==(const Viewer&) const = default;
        static Viewer of(const ViewerSessionPort& session);
    };

    // The laptop's keep-awake choice, from keepsMacAwake and keepsMacAwakeOnPowerOnly.
    enum class LaptopKeepAwake { off, onPower, always };

    enum class Property {
        viewers,
        pairing,
        serverState,
        canRecordScreen,
        canControl,
        pairedDevices,
        opensAtLogin,
        opensAtLoginNeedsApproval,
        macName,
        isOnConsole,
        readiness,
        trustAccountDevices,
        keepAwakeWhileConnected,
        keepsMacAwake,
        keepsMacAwakeOnPowerOnly,
        alwaysShowTestPicture,
        relayURL,
        relaySetUpBy,
        agentsEnabled,
        agentCommands,
        agentTimeLimit,
        agentRuns,
        relayState,
        addresses,
        relay,
        checkingReadiness,
    };

    // Settings keys of the user defaults.
    struct Keys {
        static constexpr const char* trustAccountDevices = "trustAccountDevices";
        static constexpr const char* keepAwake = "keepAwake";
        static constexpr const char* keepMacAwake = "keepMacAwake";
        static constexpr const char* keepMacAwakeOnPowerOnly = "keepMacAwakeOnPowerOnly";
        static constexpr const char* alwaysShowTestPicture = "alwaysShowTestPicture";
        static constexpr const char* agentsEnabled = "agentsEnabled";
        static constexpr const char* agentTimeLimit = "agentTimeLimit";
        static constexpr const char* agentCommands = "agentCommands";
        // Where a stored command list that can't be read is kept before anything overwrites it.
        static constexpr const char* agentCommandsUnreadable = "agentCommands.unreadable";
        static constexpr const char* relayURL = "relayURL";
        static constexpr const char* relaySetUpBy = "relaySetUpBy";
        static constexpr const char* relayURLChosen = "relayURLChosen";
        static constexpr const char* didWelcome = "didWelcome";
    };

    static constexpr int kMinimumAgentTimeLimit = 10;      // seconds
    static constexpr int kDefaultAgentTimeLimit = 600;     // seconds
    static constexpr std::size_t kRecentAgentRuns = 8;
    static constexpr const char* kQuitBeforeEndMessage = "Vestrel Host quit before it ended.";
    static constexpr const char* kActivityReason = "A device is connected to Vestrel Host";
    static constexpr auto kPairedDevicesRefreshDelay = std::chrono::milliseconds(300);
    static constexpr auto kHeartbeatInterval = std::chrono::seconds(4);

    // Builds the object graph, registers the defaults and reads the settings.
    // Starts nothing and runs no setter's side effect.
    static std::shared_ptr<HostModel> make(Services services);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // Joins the components and starts the listener, the relay, the observers
    // and the heartbeat. Called once.
    void start();
    // Stops what makes work off the main actor: the screen and session
    // watchers, the computer's status readings, the relay client, the path
    // monitor and the heartbeat. Quitting calls it before anything waits, so
    // the worker threads are joined with no new work coming (a reading in
    // flight starts no other); the model's end calls it too. Main actor.
    void stop();

    // ---- Observation ----
    // Calls onChange on the main actor after each change of the property.
    ObservationToken observe(Property property, std::function<void()> onChange);

    // ---- Observed state ----
    const std::vector<Viewer>& viewers() const { return viewers_; }
    const std::optional<PairingRequest>& pairing() const { return pairing_; }
    const ServerState& serverState() const { return serverState_; }
    bool canRecordScreen() const { return canRecordScreen_; }
    bool canControl() const { return canControl_; }
    const std::vector<PairedDevice>& pairedDevices() const { return pairedDevices_; }
    bool opensAtLogin() const { return opensAtLogin_; }
    bool opensAtLoginNeedsApproval() const { return opensAtLoginNeedsApproval_; }
    const std::string& macName() const { return macName_; }
    bool isOnConsole() const { return isOnConsole_; }
    const std::optional<Readiness>& readiness() const { return readiness_; }
    bool trustAccountDevices() const { return trustAccountDevices_; }
    bool keepAwakeWhileConnected() const { return keepAwakeWhileConnected_; }
    bool keepsMacAwake() const { return keepsMacAwake_; }
    bool keepsMacAwakeOnPowerOnly() const { return keepsMacAwakeOnPowerOnly_; }
    bool alwaysShowTestPicture() const { return alwaysShowTestPicture_; }
    const std::string& relayURL() const { return relayURL_; }
    const std::optional<std::string>& relaySetUpBy() const { return relaySetUpBy_; }
    bool agentsEnabled() const { return agentsEnabled_; }
    const std::vector<AgentCommand>& agentCommands() const { return agentCommands_; }
    std::int64_t agentTimeLimit() const { return agentTimeLimit_; }
    const std::vector<AgentRunRecord>& agentRuns() const { return agentRuns_; }
    const std::optional<RelayState>& relayState() const { return relayState_; }
    const std::vector<std::string>& addresses() const { return addresses_; }
    const std::shared_ptr<RelayClient>& relay() const { return relay_; }
    bool checkingReadiness() const { return checkingReadiness_; }

    // ---- State kept without a change signal ----
    const std::map<Uuid, std::shared_ptr<ViewerSessionPort>>& sessions() const { return sessions_; }
    bool holdsActivity() const { return activity_ != nullptr; }
    const std::optional<std::string>& network() const { return network_; }
    bool sawNetwork() const { return sawNetwork_; }
    // Never set in the application: while true, agent settings aren't written.
    bool testingAgents() const { return testingAgents_; }

    // ---- Fixed for the model's life ----
    const std::string& productName() const { return productName_; }
    MacKind kind() const { return kind_; }
    const std::string& symbol() const { return symbol_; }
    bool isLaptop() const;
    const std::shared_ptr<KeyRingPort>& keyRing() const { return keyRing_; }
    const std::shared_ptr<HostFlags>& flags() const { return flags_; }
    const std::shared_ptr<HostServerPort>& server() const { return server_; }
    // The display assertion (held while a viewer watches) and the system one.
    KeepAwake& keepAwake() const { return *keepAwake_; }
    KeepAwake& reachable() const { return *reachable_; }
    const TrustStore::RelayRoom& relayRoom() const { return relayRoom_; }
    // The room's name alone, what the relay row checks links with (the token stays here).
    const std::string& relayRoomName() const { return relayRoom_.room; }
    const std::shared_ptr<AgentHostPort>& agentHost() const { return agentHost_; }
    const std::shared_ptr<RunLogPort>& agentLog() const { return agentLog_; }

    // ---- Settings: store, then persist and act, as each says ----
    // Every assignment: writes the key and the key ring's trust; turning it
    // off also disconnects the viewers that came with an account key.
    void setTrustAccountDevices(bool trust);
    // Every assignment: writes "keepAwake", re-evaluates the display assertion.
    void setKeepAwakeWhileConnected(bool keep);
    // Every assignment: writes "keepMacAwake", re-evaluates the system assertion.
    void setKeepsMacAwake(bool keep);
    // Every assignment: writes "keepMacAwakeOnPowerOnly", re-evaluates the system assertion.
    void setKeepsMacAwakeOnPowerOnly(bool onPowerOnly);
    // Every assignment: writes the key, sets the flags, asks for fresh permissions.
    void setAlwaysShowTestPicture(bool always);
    // Only on a change: writes the key, connects the relay, tells the viewers.
    void setRelayURL(std::string link);
    // Only on a change: saves the agent settings.
    void setAgentsEnabled(bool enabled);
    void setAgentTimeLimit(std::int64_t seconds);
    // Asks for the login item to be registered or removed; opensAtLogin and
    // opensAtLoginNeedsApproval follow the system's answer, and tell their
    // observers after each answer, changed or not.
    void setOpensAtLogin(bool on);

    // ---- The owner's commands: viewers, pairing, agents, keep-awake, relay ----
    // Asks the session to say goodbye and close; it leaves when it ends.
    void disconnectViewer(const Uuid& id);
    // Drops the device's key and disconnects every session that used it.
    void forgetDevice(const PairedDevice& device);
    std::string statusLine() const;
    std::string menuSymbol() const;
    // The owner's answer for the request it saw; a stale identifier does
    // nothing. After Allow the request stays (storingKey) until the device's
    // key is stored: then it goes, or it shows that the pairing failed.
    void answerPairing(bool allow, const Uuid& id);
    // The owner closes the panel of a pairing that failed.
    void closeFailedPairing(const Uuid& id);
    // Replaces the command with the same id in place, or appends it; saves.
    void saveAgentCommand(const AgentCommand& command);
    // Removes every command with the id; saves.
    void removeAgentCommand(const std::string& id);
    // The owner's stop of a run from the menu.
    void stopAgentRun(const Uuid& run);
    LaptopKeepAwake laptopKeepAwake() const;
    void setLaptopKeepAwake(LaptopKeepAwake choice);
    void applyRelayURL(const std::string& link);
    // Reads the permissions and the login item again (the welcome window, while shown).
    void refreshPermissions();

    // ---- What the relay link and the agent settings come to ----
    AgentHostSettings agentSettings() const;
    bool relayIsUnusable() const;
    bool takesRelayOffers() const;
    // This Mac's address at the relay for the stored link; none while the
    // link is unusable or the relay room couldn't be read.
    std::optional<RelayAddress> ownRelayAddress() const;

    // ---- Readiness (host_model_readiness.cpp) ----
    // Asks for a probe unless one is running; its answer is taken whenever it comes.
    void checkReadiness();

private:
    explicit HostModel(Services services);

    // Reactions only a component triggers, through the callbacks start()
    // installs (each hops to the main actor and holds the model weakly).
    void sessionEnded(const Uuid& id);
    // Sessions that stream a display or have used agents, oldest first.
    std::vector<std::shared_ptr<ViewerSessionPort>> visibleSessions() const;
    void updateActivity();
    // Writes the three agent keys (unless testing) and hands the settings to the agent host.
    void saveAgentSettings();
    MacAdvertisement makeAdvertisement() const;
    void updateDisplayKeepAwake();
    void connectRelay();
    void relayStateChanged(RelayState state, const std::shared_ptr<RelayClient>& client);
    void adoptCloudRelay();
    void nudgeRelay(const std::string& reason);
    void networkChanged(std::optional<std::string> description);
    // Each asks the computer's status for a reading and returns; the reading
    // is applied when it comes (applySnapshot).
    void heartbeat();
    void applySnapshot(const ComputerSnapshot& snapshot);
    void didWake();
    void reloadAccountKeyInBackground();
    void updateViewers();
    HostInfo hostInfoFor(const ViewerSessionPort& session) const;
    // Sends each adopted session its host information again.
    void broadcastHostInfo();
    void publishDirectoryRecord();
    // Reads the reachable addresses off the main actor (the kernel's
    // interface list) and applies them here; only the latest read counts.
    void refreshAddresses();
    void applyAddresses(std::uint64_t read, std::vector<std::string> current);
    void updateSystemKeepAwake();
    void screensChanged();
    // A channel the server opened becomes a started session.
    void adoptChannel(std::shared_ptr<SecureChannel> channel);
    void showPairingRequest(const Uuid& id, const PeerInfo& peer, std::string code,
                            std::function<void(bool)> decide);
    // The device gave up; only the pending request with this identifier is
    // withdrawn (a failed one stays until the owner closes it).
    void dismissPairingRequest(const Uuid& id);
    // The key of a device the owner allowed was stored, or couldn't be.
    void pairingKeyStored(const PeerInfo& device, const Result<void>& stored);
    void closePairing();
    void acceptRelayOffer(const RelayOffer& offer, const PeerInfo& peer);
    // Reads the recent runs and installs the run-record hook (start-up, once).
    void loadAgentRuns();
    void recordAgentRun(const AgentRunRecord& record);

    // Start-up steps that install observers and timers.
    void observeCloudChanges();      // the cloud store's external change
    void startPathMonitor();         // network path updates
    void startHeartbeat();           // the 4 s timer
    void observeSystemEvents();      // screens, wake, console
    void stopSystemEvents();         // when the model stops
    void installStatusReports();      // when the model is made
    void finishReadiness(const Readiness& facts);
    // The parts of a reading, applied in this order.
    void applyPermissions(bool canRecordScreen, bool canControl);
    void applyLoginItem(LoginItemStatus status, bool isAnswer);
    void applyConsole(bool onConsole);

    // Stores the value; tells the property's observers only when it changed.
    template <class T>
    bool store(T& field, T value, Property property) {
        if (field == value) {
            field = std::move(value);
            return false;
        }
        field = std::move(value);
        signals_.notify(property);
        return true;
    }
    // Stores the value and tells, changed or not (values without equality).
    template <class T>
    void storeAndTell(T& field, T value, Property property) {
        field = std::move(value);
        signals_.notify(property);
    }
    void tell(Property property) { signals_.notify(property); }
    // Debug check that the caller runs on the main actor.
    void assertOnMainActor() const;

    void readSettings();
    void refreshPairedDevices();
    void disconnectSessionsWithKey(const std::function<bool(const std::string& keyID)>& matches,
                                   const std::string& message);
    std::string noLongerKnownMessage() const;
    // Applies the session limits to a new session; false when it was turned away.
    bool makeRoomFor(ViewerSessionPort& session);
    void installServerCallbacks();
    void sendControl(ViewerSessionPort& session, const ControlMessage& message);

    // Hops a component's report to the main actor, holding this model weakly.
    template <class... Args, class Work>
    std::function<void(Args...)> hop(Work work);

    Services services_;
    ChangeSignals<Property> signals_;

    // Observed state.
    std::vector<Viewer> viewers_;
    std::optional<PairingRequest> pairing_;
    ServerState serverState_ = ServerStarting{};
    bool canRecordScreen_ = false;
    bool canControl_ = false;
    std::vector<PairedDevice> pairedDevices_;
    bool opensAtLogin_ = false;
    bool opensAtLoginNeedsApproval_ = false;
    std::string macName_;
    bool isOnConsole_ = true;
    std::optional<Readiness> readiness_;
    bool trustAccountDevices_ = true;
    bool keepAwakeWhileConnected_ = true;
    bool keepsMacAwake_ = true;
    bool keepsMacAwakeOnPowerOnly_ = false;
    bool alwaysShowTestPicture_ = false;
    std::string relayURL_;
    std::optional<std::string> relaySetUpBy_;
    bool agentsEnabled_ = false;
    std::vector<AgentCommand> agentCommands_;
    std::int64_t agentTimeLimit_ = kDefaultAgentTimeLimit;
    std::vector<AgentRunRecord> agentRuns_;
    std::optional<RelayState> relayState_;
    std::vector<std::string> addresses_;
    std::uint64_t addressReads_ = 0;  // the latest refreshAddresses
    std::shared_ptr<RelayClient> relay_;
    std::map<Uuid, std::shared_ptr<ViewerSessionPort>> sessions_;
    SessionLimits sessionLimits_;
    std::shared_ptr<MainActorTimer> heartbeat_;
    bool stopped_ = false;
    std::unique_ptr<PowerHold> activity_;
    std::optional<std::string> network_;
    bool sawNetwork_ = false;
    std::shared_ptr<MainActorTimer> relayNudge_;
    bool checkingReadiness_ = false;
    bool onACPower_ = true;  // from the latest reading
    bool testingAgents_ = false;

    // Fixed for the model's life.
    std::string productName_;
    MacKind kind_ = MacKind::unknown;
    std::string symbol_;
    std::shared_ptr<HostFlags> flags_;
    std::shared_ptr<HostServerPort> server_;
    std::unique_ptr<KeepAwake> keepAwake_;
    std::unique_ptr<KeepAwake> reachable_;
    TrustStore::RelayRoom relayRoom_;
    // Why the relay room couldn't be read at start; the relay stays unused then.
    std::optional<std::string> relayRoomProblem_;
    std::shared_ptr<AgentHostPort> agentHost_;
    std::shared_ptr<RunLogPort> agentLog_;
    std::shared_ptr<KeyRingPort> keyRing_;
    // Pending refresh of the paired devices after an answer.
    std::shared_ptr<MainActorTimer> pairedDevicesRefresh_;
};

template <class... Args, class Work>
std::function<void(Args...)> HostModel::hop(Work work) {
    return hopToMain<Args...>(services_.mainActor, weak_from_this(), std::move(work));
}

// The name shown for a kind when the system reports no marketing name.
std::string productNameForKind(MacKind kind);
bool isLaptopKind(MacKind kind);

}  // namespace vestrel

template <>
struct std::hash<vestrel::HostModel::Viewer> {
    std::size_t operator()(const vestrel::HostModel::Viewer& viewer) const noexcept;
};
