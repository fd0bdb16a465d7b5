// Launching a run: the command list, the run record, the child's
// environment and the launch itself.

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "agents/agent_host.hpp"
#include "agents/agent_kind.hpp"
#include "agents/agent_replies.hpp"
#include "agents/agent_run.hpp"
#include "agents/command_line_text.hpp"
#include "agents/program_resolution.hpp"
#include "agents/unicode_text.hpp"
#include "base/log.hpp"

extern char** environ;

namespace vestrel {

namespace {

// The most one record takes of the viewer's text and of an unknown command's name.
constexpr std::size_t maxRecordedInstructionBytes = 8 * 1024;
constexpr std::size_t maxRecordedCommandBytes = 1024;

// The program's file name and the fixed arguments, as one quoted line.
std::string commandLine(const AgentCommand& command) {
    std::vector<std::string> words{lastPathComponent(command.program)};
    words.insert(words.end(), command.arguments.begin(), command.arguments.end());
    return shellQuoted(words);
}

// The directory of a path: everything before its last component.
std::string directoryOf(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? "" : "/";
    auto slash = path.rfind('/', end);
    if (slash == std::string::npos) return "";
    auto dir = path.substr(0, slash);
    auto last = dir.find_last_not_of('/');
    return last == std::string::npos ? "/" : dir.substr(0, last + 1);
}

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment, with PATH as the program's directory followed
// by the agent search path (no empty entry, first occurrence wins) and the
// four variables every run gets.
std::vector<std::string> agentEnvironment(const AgentCommand& command, const Uuid& run, const std::string& device) {
    std::vector<std::string> search;
    auto add = [&](const std::string& dir) {
        if (!dir.empty() && std::find(search.begin(), search.end(), dir) == search.end()) search.push_back(dir);
    };
    add(directoryOf(command.program));
    for (const auto& dir : agentSearchPath()) add(dir);
    std::string path;
    for (const auto& dir : search) path += (path.empty() ? "" : ":") + dir;

    const std::vector<std::pair<std::string, std::string>> replaced = {
        {"PATH", path}, {"NO_COLOR", "1"}, {"TERM", "dumb"}, {"QUINTAR_RUN_ID", run.toString()},
        {"QUINTAR_DEVICE_NAME", device}};
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto name = nameOf(text);
        bool isReplaced = std::any_of(replaced.begin(), replaced.end(), [&](const auto& r) { return r.first == name; });
        if (!isReplaced) environment.push_back(std::move(text));
    }
    for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
    return environment;
}

// A limit of many years would overflow the timer's arithmetic; it never fires anyway.
Duration timeLimitDelay(int64_t seconds) {
    constexpr int64_t longest = int64_t{100} * 365 * 24 * 3600;
    return std::chrono::seconds(std::clamp<int64_t>(seconds, 0, longest));
}

}  // namespace

AgentCommandList AgentHost::commandList() const {
    VESTREL_ASSERT_ON(queue_);
    AgentCommandList list;
    list.enabled = settings_.enabled;
    list.timeLimit = settings_.timeLimit;
    if (!settings_.enabled) return list;
    for (const auto& command : settings_.commands) {
        AgentCommandInfo info;
        info.id = command.id;
        info.name = command.name;
        info.program = lastPathComponent(command.program);
        info.kind = agentKind(command.program);
        info.detail = commandLine(command) + " \u00B7 " + abbreviatingWithTilde(command.folder);
        list.commands.push_back(std::move(info));
    }
    return list;
}

AgentRunRecord AgentHost::makeRecord(const AgentRunRequest& request, const Viewer& viewer,
                                     const AgentCommand* command) const {
    AgentRunRecord record;
    record.id = request.run;
    record.startedAt = options_.scheduler->wallNow();
    record.device = viewer.device.name;
    record.deviceID = viewer.device.deviceID;
    record.platform = viewer.device.platform;
    record.relayed = viewer.isRelayed;
    if (command) {
        record.command = command->name;
        record.commandLine = commandLine(*command);
        record.folder = abbreviatingWithTilde(command->folder);
    } else {
        record.command = "Not on the list (" + prefixCharactersWithin(request.command, 40, maxRecordedCommandBytes) + ")";
    }
    // What a viewer sends is bounded in the run log by characters and by bytes.
    record.instruction = prefixCharactersWithin(request.text, 500, maxRecordedInstructionBytes);
    return record;
}

void AgentHost::start(const AgentRunRequest& request, const AgentCommand& command, const Viewer& viewer) {
    VESTREL_ASSERT_ON(queue_);
    auto owned = std::make_unique<Run>();
    Run& run = *owned;
    run.id = request.run;
    run.command = command;
    run.deviceID = viewer.device.deviceID;
    run.keyID = viewer.keyID;
    run.timeLimit = settings_.timeLimit;
    run.record = makeRecord(request, viewer, &command);
    run.started = options_.scheduler->monotonicNow();
    run.decoders[AgentStream::out];
    run.decoders[AgentStream::err];

    ChildSpec spec;
    spec.program = command.program;  // resolved when the command was configured: no search here
    spec.arguments = command.arguments;
    spec.arguments.push_back(request.text);  // one argument, unchanged
    spec.folder = command.folder;
    spec.environment = agentEnvironment(command, run.id, viewer.device.name);

    // Recorded before the launch, so every attempt reaches the run log.
    runs_[run.id] = std::move(owned);
    run.watchers.insert_or_assign(viewer.session, viewer);
    report(run.record);

    std::weak_ptr<AgentHost> weak = weak_from_this();
    auto runID = run.id;
    ChildProcess::Handlers handlers{
        [weak, runID](ChildStream stream, std::string bytes) {
            if (auto host = weak.lock())
                host->received(runID, stream == ChildStream::out ? AgentStream::out : AgentStream::err,
                               std::move(bytes));
        },
        [weak, runID](ChildExit exit) {
            if (auto host = weak.lock()) host->exited(runID, exit);
        }};
    auto child = ChildProcess::spawn(spec, queue_, std::move(handlers));
    if (!child) {
        run.openStreams = 0;
        agentsLog().error("Couldn't start {}: {}", command.name, child.error().message);
        finish(run, AgentFinish::Reason::failed, "Couldn't start " + command.name + ": " + child.error().message);
        return;
    }
    run.process = std::move(*child);
    run.pid = run.process->pid();
    agentsLog().info("{} ran {} in {}", escapedForLog(viewer.device.name), command.name, command.folder);
    viewer.send(agent_replies::started(AgentStarted{run.id, command.name, run.timeLimit, 0.0}));
    run.timers.push_back(schedule(timeLimitDelay(run.timeLimit), &AgentHost::timeLimitReached, run.id));
    updateAwake();
}

}  // namespace vestrel
