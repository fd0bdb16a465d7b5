#pragma once
// Quitting: every unfinished agent run is told to stop with "Vestrel Host
// quit.", the application waits at most 2 s for the runs to end, then kills
// the process groups still running, so nothing a viewer started outlives the
// host (a program that ignores SIGTERM would otherwise keep running), and
// waits a moment more for the killed runs to end so their records are
// written. Runs on the main actor at quit and blocks it for at most the grace
// time and that moment.

#include <chrono>

#include "agents/agent_host.hpp"

namespace vestrel {

constexpr const char* quitMessage = "Vestrel Host quit.";
// How long the quit waits for killed runs to end, so their records are written.
constexpr Duration killedRunsWait = std::chrono::seconds(1);

// Returns how many runs were still unfinished when the grace time ran out.
int stopAgentRunsForQuit(AgentHost& agents, Duration grace = std::chrono::seconds(2));

}  // namespace vestrel
