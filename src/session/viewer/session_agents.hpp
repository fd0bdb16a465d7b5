#pragma once
// SessionAgents: what a viewer session asks of the agent host. Every call
// returns at once; replies reach the viewer through the record's `send`.
// AgentHostAgents forwards to the real AgentHost.

#include <memory>

#include "agents/agent_host.hpp"

namespace vestrel {

class SessionAgents {
public:
    virtual ~SessionAgents() = default;
    virtual void listen(AgentHost::Viewer viewer) = 0;
    virtual void run(AgentRunRequest request, AgentHost::Viewer viewer) = 0;
    virtual void attach(AgentAttach attach, AgentHost::Viewer viewer) = 0;
    virtual void stop(Uuid run, AgentHost::Viewer viewer) = 0;
    virtual void forget(Uuid session) = 0;
};

class AgentHostAgents final : public SessionAgents {
public:
    explicit AgentHostAgents(std::shared_ptr<AgentHost> host) : host_(std::move(host)) {}
    void listen(AgentHost::Viewer viewer) override { host_->listen(std::move(viewer)); }
    void run(AgentRunRequest request, AgentHost::Viewer viewer) override {
        host_->run(std::move(request), std::move(viewer));
    }
    void attach(AgentAttach attach, AgentHost::Viewer viewer) override {
        host_->attach(std::move(attach), std::move(viewer));
    }
    void stop(Uuid run, AgentHost::Viewer viewer) override { host_->stop(run, std::move(viewer)); }
    void forget(Uuid session) override { host_->forget(session); }

private:
    std::shared_ptr<AgentHost> host_;
};

}  // namespace vestrel
