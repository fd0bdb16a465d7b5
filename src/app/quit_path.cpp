#include "app/quit_path.hpp"

#include <thread>

#include "base/log.hpp"

namespace vestrel {

int stopAgentRunsForQuit(AgentHost& agents, Duration grace) {
    agents.stopAllAndWait(quitMessage);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int left = agents.unfinishedRuns();
    // The runs end on the agents queue; polling is all a blocked main actor can do.
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = agents.unfinishedRuns();
    }
    if (left > 0) {
        hostLog().info("{} agent run(s) didn't stop in time; killing them", left);
        agents.killUnfinished();
    }
    return left;
}

}  // namespace vestrel
