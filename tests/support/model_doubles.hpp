#pragma once
// Doubles of the host model's ports: scripted facts, a recording server and
// agent host, a key ring in memory, relay clients and viewer sessions that
// record what they were asked and let the test play their callbacks.
// Everything here is used on the test's thread (the main actor of the tests),
// except where a comment says otherwise.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/agent_ports.hpp"
#include "model/computer_facts.hpp"
#include "model/computer_status_port.hpp"
#include "model/host_server_port.hpp"
#include "model/key_ring_port.hpp"
#include "model/pairing_ports.hpp"
#include "model/relay_client_port.hpp"
#include "model/viewer_session_port.hpp"
#include "platform/user_defaults.hpp"
#include "wire/control_message.hpp"

namespace vestrel::test {

// User defaults in memory that remember which keys were written, in order
// ("-key" for a removal).
class RecordingUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> object(const std::string& key) const override { return memory_.object(key); }
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    void registerDefaults(const JsonObject& defaults) override { memory_.registerDefaults(defaults); }

    std::vector<std::string> writes() const;
    void clearWrites();

private:
    MemoryUserDefaults memory_;
    mutable std::mutex lock_;
    std::vector<std::string> writes_;
};

// The computer, scripted: its facts and its status component in one double.
// The status answers every request at once, on the caller's thread, through
// the reports the model set (which hop to the main actor): the test runs the
// main actor to see a reading applied. Readiness probes wait while
// holdProbes is set, until finishProbes.
class FakeComputerFacts final : public ComputerFacts, public ComputerStatusPort {
public:
    MacKind macKind = MacKind::macMini;
    std::string symbol = "macmini";
    std::optional<std::string> marketingName;
    Uuid device = Uuid::random();
    std::optional<std::string> name = std::string("Studio Mac");
    std::string osVersion = "Debian GNU/Linux 12 (bookworm)";
    std::string version = "1.0";
    std::vector<std::string> addresses;  // reachableAddresses answers these, with the port appended
    bool recordScreen = true;
    bool control = true;
    LoginItemStatus loginItem = LoginItemStatus::notRegistered;
    LoginItemStatus loginItemAfterSet = LoginItemStatus::enabled;
    bool onConsole = true;
    bool onACPower = true;
    Readiness readinessFacts;
    bool holdProbes = false;
    std::vector<bool> openAtLoginCalls;
    std::vector<std::uint16_t> addressPorts;
    // What the model asked, counted.
    std::vector<std::string> requests;  // "tick", "tick+status", "refresh", "takeStatus", "openAtLogin", "readiness"
    std::vector<std::string>* journal = nullptr;  // when set, each request appends its name too
    int statusSnapshots = 0;
    int probes = 0;
    int heldProbes = 0;
    int displayNameRefreshes = 0;
    std::vector<bool> contentInvalidations;  // each one's prefetch
    bool stopped = false;

    // ComputerFacts
    MacKind kind() override { return macKind; }
    std::string kindSymbol() override { return symbol; }
    std::optional<std::string> productName() override { return marketingName; }
    Uuid deviceID() override { return device; }
    PeerInfo localPeerInfo() override;
    PeerInfo namedPeerInfo(std::string name) override;
    std::string osVersionString() override { return osVersion; }
    std::string appVersion() override { return version; }
    std::vector<std::string> reachableAddresses(std::uint16_t port) override;
    void invalidateShareableContent(bool prefetch) override { contentInvalidations.push_back(prefetch); }

    // ComputerStatusPort
    void setReports(std::function<void(const ComputerSnapshot&)> onSnapshot,
                    std::function<void(const Readiness&)> onReadiness) override;
    ComputerSnapshot latest() override { return reading(false); }
    void tick(bool withStatus) override;
    void refresh() override;
    void takeStatus() override;
    void setOpenAtLogin(bool on) override;
    void checkReadiness() override;
    void refreshDisplayNames(std::function<void()> then) override;
    void stop() override { stopped = true; }

    // Answers the held probes with the current readinessFacts.
    void finishProbes();
    // The reading the status would take now.
    ComputerSnapshot reading(bool withStatus);

private:
    void note(const char* request);
    void report(ComputerSnapshot snapshot);
    std::function<void(const ComputerSnapshot&)> onSnapshot_;
    std::function<void(const Readiness&)> onReadiness_;
};

class RecordingHostServer final : public HostServerPort {
public:
    std::optional<ServerPolicy> policy;
    std::function<void(const ServerState&)> onState;
    std::function<void(std::shared_ptr<SecureChannel>)> onChannel;
    std::function<void(const PeerInfo&)> onPaired;
    std::vector<MacAdvertisement> startedWith;  // setAdvertisement
    std::vector<MacAdvertisement> updatedWith;  // updateAdvertisement
    std::vector<std::string>* journal = nullptr;  // when set, each call appends its name

    void setPolicy(ServerPolicy value) override;
    void setOnState(std::function<void(const ServerState&)> value) override;
    void setOnChannel(std::function<void(std::shared_ptr<SecureChannel>)> value) override;
    void setOnPaired(std::function<void(const PeerInfo&)> value) override;
    void setAdvertisement(MacAdvertisement advertisement) override;
    void updateAdvertisement(MacAdvertisement advertisement) override;
    void accept(std::shared_ptr<FramedConnection>) override {}
};

// Thread-safe like the real one: the handshake's questions come from other threads.
class FakeKeyRing final : public KeyRingPort {
public:
    explicit FakeKeyRing(bool trustsAccount) : trusts_(trustsAccount) {}

    std::optional<SymmetricKey> key(const std::string& keyID, const PeerInfo& device) override;
    // Issues a key and lists it, unless told to fail.
    Result<IssuedKeyGrant> issueKey(const PeerInfo& device) override;
    void markUsed(const std::string& keyID) override;
    void remove(const std::string& keyID) override;
    std::vector<PairedDevice> issued() const override;
    std::string currentAccountKeyID() const override;
    void setTrustsAccount(bool trusts) override;
    void reloadAccountKey() override;
    void setOnAccountKeyChange(std::function<void()> onChange) override;

    // Test side.
    PairedDevice addIssued(const std::string& keyID, const std::string& deviceName);
    // Every issueKey from now on answers this error (none: issues again).
    void failIssuing(std::optional<Error> error);
    void setAccountKeyID(std::string keyID);
    void fireAccountKeyChange();
    bool trusts() const;
    std::vector<std::string> markedUsed() const;
    std::vector<std::string> removed() const;
    int reloads() const;

private:
    mutable std::mutex lock_;
    bool trusts_;
    std::vector<PairedDevice> issued_;
    std::optional<Error> issueError_;
    std::string accountKeyID_;
    std::vector<std::string> markedUsed_;
    std::vector<std::string> removed_;
    int reloads_ = 0;
    std::function<void()> onAccountKeyChange_;
};

class FakeRelayClient final : public RelayClient {
public:
    RelayAddress address;
    std::string token;
    std::function<void(RelayState)> onState;
    std::function<void(std::shared_ptr<FramedConnection>)> onViewer;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> reconnects;

    void setOnState(std::function<void(RelayState)> value) override { onState = std::move(value); }
    void setOnViewer(std::function<void(std::shared_ptr<FramedConnection>)> value) override {
        onViewer = std::move(value);
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void reconnectNow(std::string reason) override { reconnects.push_back(std::move(reason)); }
};

class FakeRelayClientFactory final : public RelayClientFactory {
public:
    std::vector<std::shared_ptr<FakeRelayClient>> made;
    std::shared_ptr<RelayClient> make(const RelayAddress& address, const std::string& token) override;
};

class FakeViewerSession final : public ViewerSessionPort {
public:
    FakeViewerSession(std::string deviceName, std::string keyID,
                      std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now());

    Uuid sessionID = Uuid::random();
    std::chrono::system_clock::time_point started;
    PeerInfo device;
    std::string key;
    bool relayed = false;
    bool peerToPeer = false;
    std::optional<DisplayInfo> currentDisplay;
    bool testPicture = false;
    bool agents = false;

    Callbacks callbacks;
    std::vector<HostInfo> startedWith;
    std::vector<std::optional<std::string>> disconnects;
    std::vector<std::vector<std::uint8_t>> sent;
    std::string macName;  // what the factory was given
    std::shared_ptr<HostFlags> flags;

    Uuid id() const override { return sessionID; }
    std::chrono::system_clock::time_point startedAt() const override { return started; }
    const PeerInfo& peer() const override { return device; }
    const std::string& keyID() const override { return key; }
    bool isRelayed() const override { return relayed; }
    bool isPeerToPeer() const override { return peerToPeer; }
    std::optional<DisplayInfo> display() const override { return currentDisplay; }
    bool showsTestPicture() const override { return testPicture; }
    bool usesAgents() const override { return agents; }
    void setCallbacks(Callbacks value) override { callbacks = std::move(value); }
    void start(const HostInfo& hostInfo) override { startedWith.push_back(hostInfo); }
    void disconnect(std::optional<std::string> message) override { disconnects.push_back(std::move(message)); }
    void sendControl(std::vector<std::uint8_t> payload) override { sent.push_back(std::move(payload)); }

    // Test side: what a session reports, as it would from its own queue.
    void streamDisplay(std::string displayName, bool showsTestPicture = false);
    void stopStream();
    void useAgents();
    void end();
    // The control messages sent to this viewer, decoded, in order.
    std::vector<ControlMessage> sentControls() const;
    std::vector<HostInfo> sentHostInfos() const;
};

// Hands out the sessions the test queued, in order; when none is queued, a
// fresh one with the channel's identity and key.
class FakeViewerSessionFactory final : public ViewerSessionFactory {
public:
    std::deque<std::shared_ptr<FakeViewerSession>> queued;
    std::vector<std::shared_ptr<FakeViewerSession>> made;

    std::shared_ptr<ViewerSessionPort> make(std::shared_ptr<SecureChannel> channel, std::shared_ptr<HostFlags> flags,
                                            const std::string& macName) override;
};

// Thread-safe: records arrive on other threads in the end-to-end tests.
class RecordingAgentHost final : public AgentHostPort {
public:
    void apply(AgentHostSettings settings) override;
    void setOnRecord(std::function<void(const AgentRunRecord&)> onRecord) override;
    void stopFromMac(const Uuid& run) override;
    void stopAllAndWait(std::string message) override;

    std::vector<AgentHostSettings> applied() const;
    std::vector<Uuid> stoppedFromMac() const;
    // Plays the agent host reporting a record from its queue.
    void report(const AgentRunRecord& record);
    bool hasRecordHook() const;
    std::vector<std::string>* journal = nullptr;

private:
    mutable std::mutex lock_;
    std::vector<AgentHostSettings> applied_;
    std::vector<Uuid> stopped_;
    std::function<void(const AgentRunRecord&)> onRecord_;
};

class MemoryRunLog final : public RunLogPort {
public:
    std::vector<AgentRunRecord> stored;  // newest first, as recent answers
    std::vector<AgentRunRecord> appended() const;

    std::vector<AgentRunRecord> recent(std::size_t limit) override;
    void append(AgentRunRecord record) override;

private:
    mutable std::mutex lock_;
    std::vector<AgentRunRecord> appended_;
};

class RecordingPairingPanel final : public PairingPanel {
public:
    std::vector<std::string> shownDevices;  // the device name of each show
    int closes = 0;
    void show(const std::shared_ptr<HostModel>&, const PairingRequest& request) override {
        shownDevices.push_back(request.deviceName);
    }
    void close() override { ++closes; }
};

class CountingPairingSound final : public PairingSound {
public:
    int plays = 0;
    void play() override { ++plays; }
};

// A paired device's record for tests.
PairedDevice pairedDevice(const std::string& keyID, const std::string& deviceName);
// A display named as given.
DisplayInfo displayNamed(const std::string& name, std::uint32_t id = 1);

}  // namespace vestrel::test
