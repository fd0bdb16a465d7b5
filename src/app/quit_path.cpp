#include "app/quit_path.hpp"

#include <thread>

#include "base/log.hpp"

namespace vestrel {

namespace {

// The runs end on the agents queue; polling is all a blocked main actor can do.
int waitForRuns(AgentHost& agents, Duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int left = agents.unfinishedRuns();
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = agents.unfinishedRuns();
    }
    return left;
}

}  // namespace

int stopAgentRunsForQuit(AgentHost& agents, Duration grace) {
    agents.stopAllAndWait(quitMessage);
    const int left = waitForRuns(agents, grace);
    if (left > 0) {
        hostLog().info("{} agent run(s) didn't stop in time; killing them", left);
        agents.killUnfinished();
        // A killed run ends within moments; waiting for that lets its last
        // record be written instead of lost with the process.
        if (const int stuck = waitForRuns(agents, killedRunsWait); stuck > 0)
            hostLog().info("{} killed agent run(s) didn't end before the host quit", stuck);
    }
    return left;
}

}  // namespace vestrel
