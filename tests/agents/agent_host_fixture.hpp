#pragma once
// A small harness for agent host tests: viewers that record what they are
// sent, a host with a recording power inhibitor, and waits with timeouts.

#include <condition_variable>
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

namespace vestrel::testing {

using namespace std::chrono_literals;

// Messages and records, shared by every viewer of one test.
class Inbox {
public:
    struct Entry {
        Uuid session;
        agent_replies::Payload payload;
    };

    void add(Uuid session, agent_replies::Payload payload) {
        std::lock_guard lock(mutex_);
        entries_.push_back({session, std::move(payload)});
        changed_.notify_all();
    }
    void addRecord(const AgentRunRecord& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
        changed_.notify_all();
    }

    // Waits until `done` holds over the messages and records; false on timeout.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(); });
    }

    template <class T>
    std::vector<T> all(std::optional<Uuid> session = std::nullopt) {
        std::lock_guard lock(mutex_);
        return allLocked<T>(session);
    }
    template <class T>
    std::vector<T> allLocked(std::optional<Uuid> session = std::nullopt) const {
        std::vector<T> result;
        for (const auto& e : entries_)
            if (auto* p = std::get_if<T>(&e.payload); p && (!session || e.session == *session)) result.push_back(*p);
        return result;
    }
    std::vector<AgentRunRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // The records once there are at least `count` (records follow the finish message).
    std::vector<AgentRunRecord> records(std::size_t count) {
        waitUntil([&] { return records_.size() >= count; });
        return records();
    }
    std::size_t messageCount() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // The finish of a run, once it arrived.
    std::optional<AgentFinish> waitFinish(const Uuid& run, std::optional<Uuid> session = std::nullopt,
                                          std::chrono::milliseconds timeout = 15s) {
        std::optional<AgentFinish> found;
        waitUntil(
            [&] {
                for (const auto& f : allLocked<AgentFinish>(session))
                    if (f.run == run) found = f;
                return found.has_value();
            },
            timeout);
        return found;
    }
    // All text a run printed, in chunk order.
    std::string text(const Uuid& run, std::optional<Uuid> session = std::nullopt) {
        std::string result;
        for (const auto& chunk : all<AgentOutput>(session))
            if (chunk.run == run) result += chunk.text;
        return result;
    }
    bool waitText(const Uuid& run, const std::string& part, std::chrono::milliseconds timeout = 15s) {
        return waitUntil(
            [&] {
                std::string t;
                for (const auto& chunk : allLocked<AgentOutput>())
                    if (chunk.run == run) t += chunk.text;
                return t.find(part) != std::string::npos;
            },
            timeout);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::vector<AgentRunRecord> records_;
};

inline PeerInfo device(const std::string& name, Uuid id = Uuid::random()) {
    PeerInfo peer;
    peer.deviceID = id;
    peer.name = name;
    peer.platform = DevicePlatform::iPhone;
    peer.appVersion = "1.0";
    return peer;
}

inline AgentHost::Viewer viewer(Inbox& inbox, PeerInfo peer, std::string keyID = "key-a",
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
    Inbox inbox;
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
        for (int i = 0; i < 1000 && !gone.expired(); ++i) std::this_thread::sleep_for(5ms);
    }
    HostUnderTest(const HostUnderTest&) = delete;
    HostUnderTest& operator=(const HostUnderTest&) = delete;

    static AgentHost::Options defaultOptions() {
        AgentHost::Options options;
        options.stopEscalation = 300ms;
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
