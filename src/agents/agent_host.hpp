#pragma once
// AgentHost: runs the owner's agent commands for viewers as child processes.
// It offers the command list to viewers that ask, checks each run request
// against the settings and the limits (4 unfinished runs, the time limit,
// 4 MiB of output), starts the program with the viewer's text as its last
// argument (never through a shell), sends the output to the run's watchers
// in numbered chunks, keeps recent runs for re-attachment, and reports every
// run record through onRecord. Every run ends exactly once.
//
// A re-attachment's replay goes to a viewer only while it keeps up: to a
// backed-up viewer it waits, one per run and session, and attaches that come
// meanwhile join it (from the lowest `after` asked); it is sent once the
// viewer can take it, and dropped when its session is forgotten.
//
// Lives on its own queue "app.quintar.agents": every entry point returns at
// once and does its work there, in call order, except stopAllAndWait.
// Work that can outlive the host or a run (pipe and exit handlers, delayed
// jobs) holds the host weakly and names the run by identifier.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agents/agent_host_settings.hpp"
#include "agents/agent_run_record.hpp"
#include "platform/child_process.hpp"
#include "platform/power_inhibitor.hpp"
#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "wire/agent_messages.hpp"
#include "wire/control_message.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class AgentHost : public std::enable_shared_from_this<AgentHost> {
public:
    using Settings = AgentHostSettings;

    // A watching viewer as the host sees it; built by the viewer session.
    struct Viewer {
        Uuid session;     // key of the viewer as listener and watcher
        PeerInfo device;  // deviceID and keyID decide who may re-attach and stop
        std::string keyID;
        bool isRelayed = false;
        // Sends one message to that viewer; called on the agents queue, never fails visibly.
        std::function<void(const ControlMessage&)> send;
        // Whether a replay of a run's output may go to that viewer now: false
        // while it is backed up. Unset: always. Called on the agents queue.
        std::function<bool()> canTakeReplay;
    };

    struct Options {
        std::shared_ptr<Scheduler> scheduler;         // required: the timers and the runs' dates
        // Backs the host's own assertion against system sleep, held while any
        // run is unfinished; the system's (logind) when unset.
        std::shared_ptr<PowerInhibitor> powerInhibitor;
        Duration stopEscalation = std::chrono::seconds(5);  // SIGTERM, then SIGKILL after this
        Duration exitGrace = std::chrono::seconds(2);       // after the exit, for pipes held by descendants
        Duration flushDelay = std::chrono::milliseconds(80);
        // How often replays that wait for a backed-up viewer look again.
        Duration replayRetry = std::chrono::milliseconds(100);
    };

    static std::shared_ptr<AgentHost> create(Options options);
    ~AgentHost();
    AgentHost(const AgentHost&) = delete;
    AgentHost& operator=(const AgentHost&) = delete;

    // Every new or completed run record, on the agents queue. Set it before
    // the first request.
    std::function<void(const AgentRunRecord&)> onRecord;

    void apply(Settings settings);
    void listen(Viewer viewer);
    void run(AgentRunRequest request, Viewer viewer);
    void attach(AgentAttach attach, Viewer viewer);
    void stop(Uuid run, Viewer viewer);
    void forget(Uuid session);
    // The owner's stop from the menu; no identity check.
    void stopFromMac(Uuid run);
    // Tells every unfinished run to stop (SIGTERM sent, kill armed); `done`
    // runs on the agents queue once that is done.
    void stopAll(std::string message, std::function<void()> done = nullptr);
    // The same, returning once it is done (quit waits for it). Call it off
    // the agents queue.
    void stopAllAndWait(std::string message);
    // Runs not finished yet; waits for the agents queue. Call it off that queue.
    int unfinishedRuns();
    // The last step at quit: SIGKILL to the process group of every unfinished
    // run, whatever its state. Waits for the agents queue; call it off that queue.
    void killUnfinished();

    const SerialQueue& queue() const { return queue_; }

    struct Run;

private:
    explicit AgentHost(Options options);

    // Requests (agent_host.cpp).
    void handleRun(const AgentRunRequest& request, const Viewer& viewer);
    void handleAttach(const AgentAttach& attach, const Viewer& viewer);

    // Replays (agent_host_replay.cpp).
    void replay(Run& run, std::optional<int64_t> after, const Viewer& viewer);
    bool holdReplay(const AgentAttach& attach, const Viewer& viewer);
    void releaseHeldReplays(const Uuid& session);
    void retryHeldReplays();
    void armReplayRetry();
    std::optional<std::string> refusal(const AgentRunRequest& request, const AgentCommand* command) const;
    void refuse(const AgentRunRequest& request, const Viewer& viewer, const AgentCommand* command,
                const std::string& message);
    void prune();
    int unfinishedCount() const;

    // Launch (agent_host_launch.cpp).
    AgentCommandList commandList() const;
    AgentRunRecord makeRecord(const AgentRunRequest& request, const Viewer& viewer,
                              const AgentCommand* command) const;
    void start(const AgentRunRequest& request, const AgentCommand& command, const Viewer& viewer);

    // Output (agent_host_output.cpp).
    void received(const Uuid& runID, AgentStream stream, std::string bytes);
    void enqueueOutput(Run& run, AgentStream stream, std::string text);
    void flush(Run& run);

    // Stopping and finishing (agent_host_stop.cpp).
    void stopRun(Run& run, AgentFinish::Reason reason, std::string message);
    void stopEveryRun(const std::string& message);
    void timeLimitReached(const Uuid& runID);
    void killIfStillRunning(const Uuid& runID);
    void exited(const Uuid& runID, ChildExit exit);
    void finish(Run& run, std::optional<AgentFinish::Reason> reason = {}, std::optional<std::string> message = {});
    void updateAwake();
    void report(const AgentRunRecord& record);
    ScheduledJob schedule(Duration delay, void (AgentHost::*job)(const Uuid&), const Uuid& runID);

    Run* find(const Uuid& runID);

    Options options_;
    SerialQueue queue_;
    Settings settings_;
    std::unordered_map<Uuid, std::unique_ptr<Run>> runs_;
    std::unordered_map<Uuid, Viewer> listeners_;
    // Replays waiting for a backed-up viewer, by session: its newest record
    // and the runs, in the order first asked, each from the lowest `after`.
    struct HeldReplay {
        Uuid run;
        std::optional<int64_t> after;
    };
    struct HeldReplays {
        Viewer viewer;
        std::vector<HeldReplay> runs;
    };
    std::unordered_map<Uuid, HeldReplays> heldReplays_;
    ScheduledJob replayRetry_;
    bool replayRetryArmed_ = false;
    std::unique_ptr<PowerHold> awake_;  // held while any run is unfinished
};

}  // namespace vestrel
