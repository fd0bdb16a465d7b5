#pragma once
// A small harness for agent host tests: viewers that record what they are
// sent, a host with a recording power inhibitor, and waits with timeouts.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent_host.hpp"
#include "agents/agent_replies.hpp"
#include "support/inbox.hpp"
#include "support/platform/recording_power_inhibitor.hpp"
#include "support/wait_for.hpp"

namespace vestrel::testing {

using namespace std::chrono_literals;

// One message the host sent to a viewer.
struct SentMessage {
    Uuid session;
    agent_replies::Payload payload;
};

// What the host sent every viewer of one test, and the records it wrote: the
// shared Inbox, with the queries agent tests ask of it.
class AgentInbox : public test::Inbox<SentMessage> {
public:
    void add(Uuid session, agent_replies::Payload payload) { push({session, std::move(payload)}); }
    void addRecord(const AgentRunRecord& record) { records_.push(record); }

    // The messages of one kind among `sent`, to one viewer or to all.
    template <class T, class Messages>
    static std::vector<T> of(const Messages& sent, std::optional<Uuid> session = std::nullopt) {
        std::vector<T> result;
        for (const auto& e : sent)
            if (auto* p = std::get_if<T>(&e.payload); p && (!session || e.session == *session)) result.push_back(*p);
        return result;
    }
    template <class T>
    std::vector<T> all(std::optional<Uuid> session = std::nullopt) const {
        return of<T>(values(), session);
    }
    std::size_t messageCount() const { return size(); }

    std::vector<AgentRunRecord> records() const { return records_.values(); }
    // The records once there are at least `count` (records follow the finish message).
    std::vector<AgentRunRecord> records(std::size_t count) const {
        records_.waitUntil([&](const auto& held) { return held.size() >= count; }, 15s);
        return records();
    }

    // Whether a run (any run, without one) was reported started in time.
    bool waitStarted(std::optional<Uuid> run = std::nullopt, std::chrono::milliseconds timeout = 15s) const {
        return waitUntil(
            [&](const auto& sent) {
                for (const auto& s : of<AgentStarted>(sent))
                    if (!run || s.run == *run) return true;
                return false;
            },
            timeout);
    }
    // The finish of a run, once it arrived.
    std::optional<AgentFinish> waitFinish(const Uuid& run, std::optional<Uuid> session = std::nullopt,
                                          std::chrono::milliseconds timeout = 15s) const {
        std::optional<AgentFinish> found;
        waitUntil(
            [&](const auto& sent) {
                for (const auto& f : of<AgentFinish>(sent, session))
                    if (f.run == run) found = f;
                return found.has_value();
            },
            timeout);
        return found;
    }
    // All text a run printed, in chunk order.
    std::string text(const Uuid& run, std::optional<Uuid> session = std::nullopt) const {
        std::string result;
        for (const auto& chunk : all<AgentOutput>(session))
            if (chunk.run == run) result += chunk.text;
        return result;
    }
    bool waitText(const Uuid& run, const std::string& part, std::chrono::milliseconds timeout = 15s) const {
        return waitUntil(
            [&](const auto& sent) {
                std::string t;
                for (const auto& chunk : of<AgentOutput>(sent))
                    if (chunk.run == run) t += chunk.text;
                return t.find(part) != std::string::npos;
            },
            timeout);
    }

private:
    test::Inbox<AgentRunRecord> records_;
};

inline PeerInfo device(const std::string& name, Uuid id = Uuid::random()) {
    PeerInfo peer;
    peer.deviceID = id;
    peer.name = name;
    peer.platform = DevicePlatform::iPhone;
    peer.appVersion = "1.0";
    return peer;
}

inline AgentHost::Viewer viewer(AgentInbox& inbox, PeerInfo peer, std::string keyID = "key-a",
                                Uuid session = Uuid::random()) {
    AgentHost::Viewer v;
    v.session = session;
    v.device = std::move(peer);
    v.keyID = std::move(keyID);
    v.send = [&inbox, session](const ControlMessage& message) { inbox.add(session, agent_replies::payload(message)); };
    return v;
}

// A command that runs `script` with /bin/sh; the viewer's text arrives as $1.
inline AgentCommand shellCommand(const std::string& id, const std::string& script,
                                 const std::string& folder = "/tmp") {
    return AgentCommand{id, "Cmd " + id, "/bin/sh", {"-c", script, "sh"}, folder};
}

inline AgentHost::Settings enabled(std::vector<AgentCommand> commands, int64_t timeLimit = 600) {
    AgentHost::Settings settings;
    settings.enabled = true;
    settings.commands = std::move(commands);
    settings.timeLimit = timeLimit;
    return settings;
}

struct HostUnderTest {
    AgentInbox inbox;
    std::shared_ptr<RecordingPowerInhibitor> inhibitor = std::make_shared<RecordingPowerInhibitor>();
    std::shared_ptr<AgentHost> host;

    explicit HostUnderTest(AgentHost::Options options = defaultOptions()) {
        options.powerInhibitor = inhibitor;
        host = AgentHost::create(std::move(options));
        host->onRecord = [this](const AgentRunRecord& r) { inbox.addRecord(r); };
    }
    // The host goes before the inbox its callbacks write to: wait until jobs
    // that still hold it are done.
    ~HostUnderTest() {
        std::weak_ptr<AgentHost> gone = host;
        host.reset();
        test::waitFor([&] { return gone.expired(); });
    }
    HostUnderTest(const HostUnderTest&) = delete;
    HostUnderTest& operator=(const HostUnderTest&) = delete;

    static AgentHost::Options defaultOptions() {
        AgentHost::Options options;
        options.scheduler = std::make_shared<QueueScheduler>();
        // A shell blocks every signal while it starts a command, so on a busy
        // machine a SIGTERM can wait well past 300 ms before it takes effect
        // (the shell's new child has to be scheduled first). A stop that is
        // meant to work must never meet the kill: tests of the kill set a
        // short escalation themselves.
        options.stopEscalation = std::chrono::minutes(10);
        options.exitGrace = 300ms;
        options.flushDelay = 10ms;
        return options;
    }
    // Lets the host's queue run everything posted so far.
    void settle() { host->queue().sync([] {}); }

    Uuid run(const AgentHost::Viewer& v, const std::string& command, const std::string& text = "go") {
        auto id = Uuid::random();
        host->run(AgentRunRequest{id, command, text}, v);
        return id;
    }
};

inline bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace vestrel::testing
