// The ports over the real components.

#include "mac/computer_status.hpp"
#include "model/agent_ports.hpp"
#include "model/computer_status_port.hpp"
#include "model/host_server_port.hpp"
#include "model/key_ring_port.hpp"
#include "model/relay_client_port.hpp"

namespace vestrel {
namespace {

// Translates the server's variant into the port's own state type, so users of the port needn't
// know HostServer. Ready keeps its port and Failed its message; whatever else the variant holds
// reads as starting.
ServerState serverStateOf(const HostServer::State& state) {
    if (const auto* ready = std::get_if<HostServer::Ready>(&state)) return ServerReady{ready->port};
    if (const auto* failed = std::get_if<HostServer::Failed>(&state)) return ServerFailed{failed->message};
    return ServerStarting{};
}

// Failed and refused carry the agent's message along, while online and connecting drop it.
RelayState relayStateOf(const RelayAgent::State& state) {
    using Kind = RelayAgent::State::Kind;
    switch (state.kind) {
        case Kind::failed: return RelayState::failed(state.message);
        case Kind::refused: return RelayState::refused(state.message);
        case Kind::online: return RelayState::online();
        // Leaves the switch instead of returning, so a value outside the listed kinds also gets a
        // result and reads as connecting.
        case Kind::connecting: break;
    }
    return RelayState::connecting();
}

// Forwards each call to the shared ComputerStatus. It adds no state, locking or thread change, so
// that object's rules on threads and call order hold for users of the port as well.
class ComputerStatusAdapter final : public ComputerStatusPort {
public:
    explicit ComputerStatusAdapter(std::shared_ptr<ComputerStatus> status) : status_(std::move(status)) {}

    void setReports(std::function<void(const ComputerSnapshot&)> onSnapshot,
                    std::function<void(const Readiness&)> onReadiness) override {
        status_->setReports(std::move(onSnapshot), std::move(onReadiness));
    }
    ComputerSnapshot latest() override { return status_->latest(); }
    void tick(bool withStatus) override { status_->tick(withStatus); }
    void refresh() override { status_->refresh(); }
    void takeStatus() override { status_->takeStatus(); }
    void setOpenAtLogin(bool on) override { status_->setOpenAtLogin(on); }
    void checkReadiness() override { status_->checkReadiness(); }
    // The adapter never calls the callback itself; when and where it runs is up to ComputerStatus.
    void refreshDisplayNames(std::function<void()> then) override { status_->refreshDisplayNames(std::move(then)); }
    void stop() override { status_->stop(); }

private:
    std::shared_ptr<ComputerStatus> status_;
};

// Presents a HostServer through the port. The policy and the callbacks are plain assignments to
// the server's members with no lock here, so the caller has to order them against the server's own
// use of those members.
class HostServerAdapter final : public HostServerPort {
public:
    explicit HostServerAdapter(std::shared_ptr<HostServer> server) : server_(std::move(server)) {}

    void setPolicy(ServerPolicy policy) override { server_->policy = std::move(policy); }
    void setOnState(std::function<void(const ServerState&)> onState) override {
        // The wrapper is installed even around an empty callback, so it tests before calling; an
        // empty std::function would throw. It captures the callback and not the adapter, so it
        // stays valid if the adapter is destroyed first.
        server_->onState = [onState = std::move(onState)](const HostServer::State& state) {
            if (onState) onState(serverStateOf(state));
        };
    }
    void setOnChannel(std::function<void(std::shared_ptr<SecureChannel>)> onChannel) override {
        // These arguments need no translation, so the callback goes in without a wrapper, and an
        // empty one leaves the member empty.
        server_->onChannel = std::move(onChannel);
    }
    void setOnPaired(std::function<void(const PeerInfo&)> onPaired) override { server_->onPaired = std::move(onPaired); }
    void setAdvertisement(MacAdvertisement advertisement) override { server_->setAdvertisement(std::move(advertisement)); }
    void updateAdvertisement(MacAdvertisement advertisement) override {
        server_->updateAdvertisement(std::move(advertisement));
    }
    void accept(std::shared_ptr<FramedConnection> framed) override { server_->accept(std::move(framed)); }

private:
    std::shared_ptr<HostServer> server_;
};

// Puts a KeyRing behind the port's types: a new key comes back as an IssuedKeyGrant and the list
// of keys as PairedDevice values, so the key ring's own records stay on this side.
class KeyRingAdapter final : public KeyRingPort {
public:
    explicit KeyRingAdapter(std::shared_ptr<KeyRing> keyRing) : keyRing_(std::move(keyRing)) {}

    std::optional<SymmetricKey> key(const std::string& keyID, const PeerInfo& device) override {
        return keyRing_->key(keyID, device);
    }
    Result<IssuedKeyGrant> issueKey(const PeerInfo& device) override {
        auto issued = keyRing_->issueKey(device);
        // Checked before the value is read; on failure the key ring's error is passed on
        // unchanged.
        if (!issued) return issued.error();
        // The local result isn't needed again, so its ID and key are moved out rather than copied.
        return IssuedKeyGrant{std::move(issued->keyID), std::move(issued->key)};
    }
    void markUsed(const std::string& keyID) override { keyRing_->markUsed(keyID); }
    void remove(const std::string& keyID) override { keyRing_->remove(keyID); }
    std::vector<PairedDevice> issued() const override {
        std::vector<PairedDevice> devices;
        // One entry per issued key, in the key ring's order, so a device that holds two keys
        // appears twice. The list is built anew on each call, and changing it doesn't affect the
        // key ring.
        for (const auto& key : keyRing_->issued()) devices.push_back(pairedDeviceOf(key));
        return devices;
    }
    std::string currentAccountKeyID() const override { return keyRing_->currentAccountKeyID(); }
    void setTrustsAccount(bool trusts) override { keyRing_->setTrustsAccount(trusts); }
    void reloadAccountKey() override { keyRing_->reloadAccountKey(); }
    void setOnAccountKeyChange(std::function<void()> onChange) override {
        // A new callback replaces the earlier one, so there is one listener at a time.
        keyRing_->onAccountKeyChange = std::move(onChange);
    }

private:
    std::shared_ptr<KeyRing> keyRing_;
};

// Makes one RelayAgent usable as a RelayClient. The adapter doesn't repeat earlier events, so both
// callbacks belong in place before start if the first state and the first viewer are to be seen.
class RelayAgentAdapter final : public RelayClient {
public:
    explicit RelayAgentAdapter(std::shared_ptr<RelayAgent> agent) : agent_(std::move(agent)) {}

    void setOnState(std::function<void(RelayState)> onState) override {
        // As with the server's state, the wrapper holds just the callback and skips an empty one.
        // The translation runs on whichever thread the agent reports from.
        agent_->onState = [onState = std::move(onState)](RelayAgent::State state) {
            if (onState) onState(relayStateOf(state));
        };
    }
    void setOnViewer(std::function<void(std::shared_ptr<FramedConnection>)> onViewer) override {
        agent_->onViewer = std::move(onViewer);
    }
    void start() override { agent_->start(); }
    void stop() override { agent_->stop(); }
    void reconnectNow(std::string reason) override { agent_->reconnectNow(std::move(reason)); }

private:
    std::shared_ptr<RelayAgent> agent_;
};

// Keeps one set of options and makes a separate client from it for each call, so a new address or
// token means a new client and not a change to an existing one.
class RelayAgentFactory final : public RelayClientFactory {
public:
    explicit RelayAgentFactory(RelayAgent::Options options) : options_(std::move(options)) {
        // Works on the member, since the parameter has already been moved from. Done in the
        // constructor, it covers the options of each later make call.
        options_.scheduler = requireScheduler(std::move(options_.scheduler), "The relay client factory");
    }
    std::shared_ptr<RelayClient> make(const RelayAddress& address, const std::string& token) override {
        // The options are passed without a move because the next call needs them again. Starting
        // the client is left to the caller.
        return std::make_shared<RelayAgentAdapter>(RelayAgent::create(address, token, options_));
    }

private:
    RelayAgent::Options options_;
};

// Forwards to the shared AgentHost on the calling thread. Waiting is therefore the host's doing:
// stopAllAndWait holds the caller for as long as the host's own call takes.
class AgentHostAdapter final : public AgentHostPort {
public:
    explicit AgentHostAdapter(std::shared_ptr<AgentHost> host) : host_(std::move(host)) {}

    void apply(AgentHostSettings settings) override { host_->apply(std::move(settings)); }
    void setOnRecord(std::function<void(const AgentRunRecord&)> onRecord) override {
        // A plain assignment without a lock, which is why it has to come before requests can
        // produce records on the agents queue.
        host_->onRecord = std::move(onRecord);
    }
    void stopFromMac(const Uuid& run) override { host_->stopFromMac(run); }
    void stopAllAndWait(std::string message) override { host_->stopAllAndWait(std::move(message)); }

private:
    std::shared_ptr<AgentHost> host_;
};

// Reads and writes go to the same log object, which does the queueing; the adapter neither buffers
// nor reorders records.
class RunLogAdapter final : public RunLogPort {
public:
    explicit RunLogAdapter(std::shared_ptr<AgentRunLog> log) : log_(std::move(log)) {}

    std::vector<AgentRunRecord> recent(std::size_t limit) override { return log_->recent(limit); }
    void append(AgentRunRecord record) override { log_->append(std::move(record)); }

private:
    std::shared_ptr<AgentRunLog> log_;
};

}  // namespace

// The adapter classes are local to this source, so callers hold just the port. It shares ownership
// of the component, which therefore lives at least as long as the port does.
std::shared_ptr<ComputerStatusPort> makeComputerStatusPort(std::shared_ptr<ComputerStatus> status) {
    return std::make_shared<ComputerStatusAdapter>(std::move(status));
}

std::shared_ptr<HostServerPort> makeHostServerPort(std::shared_ptr<HostServer> server) {
    return std::make_shared<HostServerAdapter>(std::move(server));
}

std::shared_ptr<KeyRingPort> makeKeyRingPort(std::shared_ptr<KeyRing> keyRing) {
    return std::make_shared<KeyRingAdapter>(std::move(keyRing));
}

// Fills the fields by position, so the order must follow PairedDevice; two swapped fields of the
// same type would still compile. The key's ID is copied, but not the key itself.
PairedDevice pairedDeviceOf(const TrustStore::IssuedKey& key) {
    return PairedDevice{key.keyID, key.deviceName, key.deviceID, key.platform, key.pairedAt, key.lastUsed};
}

// The options are taken by value, so replacing a field in the caller's own copy afterwards doesn't
// affect the clients made here.
std::shared_ptr<RelayClientFactory> makeRelayClientFactory(RelayAgent::Options options) {
    return std::make_shared<RelayAgentFactory>(std::move(options));
}

std::shared_ptr<AgentHostPort> makeAgentHostPort(std::shared_ptr<AgentHost> host) {
    return std::make_shared<AgentHostAdapter>(std::move(host));
}

std::shared_ptr<RunLogPort> makeRunLogPort(std::shared_ptr<AgentRunLog> log) {
    return std::make_shared<RunLogAdapter>(std::move(log));
}

}  // namespace vestrel
