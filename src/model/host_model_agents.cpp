/*
 * Keeps the agent commands and the list of recent agent runs. A command edit changes a copy,
 * stores it, then saves the settings and hands them to the agent host. Run records travel the
 * other way: the host's handler appends them to the log, then hops to the main actor, where they
 * are merged into the list.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "model/host_model.hpp"

namespace vestrel {

void HostModel::saveAgentCommand(const AgentCommand& command) {
    assertOnMainActor();
    auto commands = agentCommands_;
    auto found = std::find_if(commands.begin(), commands.end(),
                              [&command](const AgentCommand& existing) { return existing.id == command.id; });
    // A known id is replaced in place and keeps its position; a new one goes to the end.
    if (found != commands.end()) {
        *found = command;
    } else {
        commands.push_back(command);
    }
    storeAndTell(agentCommands_, std::move(commands), Property::agentCommands);
    saveAgentSettings();
}

void HostModel::removeAgentCommand(const std::string& id) {
    assertOnMainActor();
    auto commands = agentCommands_;
    std::erase_if(commands, [&id](const AgentCommand& command) { return command.id == id; });
    storeAndTell(agentCommands_, std::move(commands), Property::agentCommands);
    saveAgentSettings();
}

void HostModel::saveAgentSettings() {
    assertOnMainActor();
    // While testingAgents_ is set the defaults stay untouched, yet the host still gets the
    // settings.
    if (!testingAgents_) {
        auto& defaults = *services_.defaults;
        defaults.set(Keys::agentsEnabled, agentsEnabled_);
        defaults.set(Keys::agentTimeLimit, agentTimeLimit_);
        // Parsed so that the defaults receive a JSON value, not a string of JSON text.
        defaults.set(Keys::agentCommands, nlohmann::json::parse(encodeAgentCommands(agentCommands_)));
    }
    agentHost_->apply(agentSettings());
}

AgentHostSettings HostModel::agentSettings() const {
    AgentHostSettings settings;
    settings.enabled = agentsEnabled_;
    settings.commands = agentCommands_;
    settings.timeLimit = agentTimeLimit_;
    return settings;
}

void HostModel::loadAgentRuns() {
    assertOnMainActor();
    // The one synchronous read of the run log, at start-up.
    auto runs = agentLog_->recent(kRecentAgentRuns);
    for (auto& run : runs) {
        // Left open when the host last quit; only this copy changes, never the log.
        if (!run.outcome) {
            run.outcome = AgentFinish::Reason::unknown;
            run.message = kQuitBeforeEndMessage;
        }
    }
    // This replaces the whole list, so it comes before the handler that adds records to it.
    store(agentRuns_, std::move(runs), Property::agentRuns);

    // Records reach the log even when the model is gone.
    auto toModel = hop<AgentRunRecord>([](HostModel& model, AgentRunRecord record) { model.recordAgentRun(record); });
    agentHost_->setOnRecord([log = agentLog_, toModel](const AgentRunRecord& record) {
        log->append(record);
        toModel(record);
    });
    // Applied last, so the handler is in place before the host learns its settings.
    agentHost_->apply(agentSettings());
}

void HostModel::recordAgentRun(const AgentRunRecord& record) {
    assertOnMainActor();
    auto runs = agentRuns_;
    // A record with a known id replaces the earlier one, so a run reported twice takes one place.
    std::erase_if(runs, [&record](const AgentRunRecord& run) { return run.id == record.id; });
    runs.push_back(record);
    std::stable_sort(runs.begin(), runs.end(),
                     [](const AgentRunRecord& a, const AgentRunRecord& b) { return a.startedAt > b.startedAt; });
    // The list is newest first, so the cut drops the earliest start, which may be the record just
    // added.
    if (runs.size() > kRecentAgentRuns) runs.resize(kRecentAgentRuns);
    store(agentRuns_, std::move(runs), Property::agentRuns);
}

void HostModel::stopAgentRun(const Uuid& run) {
    assertOnMainActor();
    agentHost_->stopFromMac(run);
}

}  // namespace vestrel
