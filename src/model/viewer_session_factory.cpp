/*
 * Wraps a real viewer session in the interface the host model uses, and makes such wrapped
 * sessions. The maker holds what all its sessions share, the agent host and the services, and adds
 * the channel, flags and name given with each call. The adapter keeps no state of its own beyond
 * two pointers: questions about the peer and the route go to the channel, the rest to the session.
 */
#include "model/viewer_session_factory.hpp"

#include <variant>

namespace vestrel {
namespace {

class ViewerSessionAdapter final : public ViewerSessionPort {
public:
    // The session must not be null, since its channel is fetched here. session_ is declared before
    // channel_, so it is already set when channel_ reads it.
    explicit ViewerSessionAdapter(std::shared_ptr<ViewerSession> session)
        : session_(std::move(session)), channel_(session_->channel()) {}

    Uuid id() const override { return session_->id(); }
    std::chrono::system_clock::time_point startedAt() const override { return session_->startedAt(); }
    const PeerInfo& peer() const override { return channel_->peer(); }
    const std::string& keyID() const override { return channel_->keyID(); }
    // The framed connection's mode is a variant; only its Relay alternative counts as relayed.
    bool isRelayed() const override {
        return std::holds_alternative<FramedConnection::Relay>(channel_->framed()->mode());
    }
    bool isPeerToPeer() const override { return channel_->framed()->isPeerToPeer(); }
    std::optional<DisplayInfo> display() const override { return session_->display(); }
    bool showsTestPicture() const override { return session_->showsTestPicture(); }
    bool usesAgents() const override { return session_->usesAgents(); }

    void setCallbacks(Callbacks callbacks) override {
        // Plain assignments without a lock here, hence the rule to set them before start.
        session_->onChange = std::move(callbacks.onChange);
        session_->onEnd = std::move(callbacks.onEnd);
        session_->onRelayOffer = std::move(callbacks.onRelayOffer);
    }
    void start(const HostInfo& hostInfo) override { session_->start(hostInfo); }
    void disconnect(std::optional<std::string> message) override { session_->disconnect(std::move(message)); }
    // Goes straight to the channel, not through the session.
    void sendControl(std::vector<std::uint8_t> payload) override {
        channel_->send(Wire::Kind::control, std::move(payload));
    }

private:
    const std::shared_ptr<ViewerSession> session_;
    const std::shared_ptr<SecureChannel> channel_;
};

class ViewerSessionMaker final : public ViewerSessionFactory {
public:
    ViewerSessionMaker(std::shared_ptr<AgentHost> agentHost, ViewerSession::Services services)
        : agentHost_(std::move(agentHost)), services_(std::move(services)) {}

    std::shared_ptr<ViewerSessionPort> make(std::shared_ptr<SecureChannel> channel, std::shared_ptr<HostFlags> flags,
                                            const std::string& macName) override {
        // agentHost_ and services_ are passed without a move, so the maker can serve any number of
        // calls.
        return std::make_shared<ViewerSessionAdapter>(
            ViewerSession::make(std::move(channel), std::move(flags), macName, agentHost_, services_));
    }

private:
    const std::shared_ptr<AgentHost> agentHost_;
    const ViewerSession::Services services_;
};

}  // namespace

std::shared_ptr<ViewerSessionFactory> makeViewerSessionFactory(std::shared_ptr<AgentHost> agentHost,
                                                               ViewerSession::Services services) {
    return std::make_shared<ViewerSessionMaker>(std::move(agentHost), std::move(services));
}

}  // namespace vestrel
