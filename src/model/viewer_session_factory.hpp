#pragma once
// The session factory over the real ViewerSession: each channel the server
// hands over becomes a session with the shared flags, the Mac's name, the
// agent host and the services the owner chose.

#include <memory>

#include "agents/agent_host.hpp"
#include "model/viewer_session_port.hpp"
#include "session/viewer/viewer_session.hpp"

namespace vestrel {

std::shared_ptr<ViewerSessionFactory> makeViewerSessionFactory(std::shared_ptr<AgentHost> agentHost,
                                                               ViewerSession::Services services);

}  // namespace vestrel
