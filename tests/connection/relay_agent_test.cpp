/*
 * Runs the relay agent against a local test relay over real sockets, while a manual scheduler
 * holds the clock. The agent's callbacks store states and viewers in a shared record under a mutex
 * and signal a condition variable, which the tests wait on. Socket work goes on in real time but
 * retries and pings fall due only when a test advances the clock. A test therefore waits until a
 * job is scheduled before it advances; otherwise the job would be set from the later time and not
 * run.
 */
#include "connection/relay_agent.hpp"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "connection/relay_link.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/test_relay.hpp"
#include "support/wait_for.hpp"

using namespace std::chrono_literals;
using namespace vestrel;
using vestrel::testing::TestCertificates;
using vestrel::testing::TestRelay;
using vestrel::testing::TestRelayOptions;
using State = RelayAgent::State;

namespace {

// An agent against a test relay, with time under the test's control.
class RelayAgentTest : public ::testing::Test {
protected:
    // An ASSERT in here leaves only this helper, not the test that called it. A second call
    // replaces the agent but keeps the record, so states from the first agent stay in the list.
    void startAgent(const std::string& link, RelayAgent::Options options = {}) {
        auto address = makeRelayAddress(link, "ROOM");
        ASSERT_TRUE(address) << link;
        // Replaces whatever scheduler the caller's options hold, so retries and pings follow the
        // test's clock.
        options.scheduler = scheduler;
        agent = RelayAgent::create(*address, "TOKEN", options);
        // The callbacks hold the record, not the fixture: they may run after the test.
        agent->onState = [record = record](State state) {
            std::lock_guard lock(record->mutex);
            record->states.push_back(state);
            record->changed.notify_all();
        };
        agent->onViewer = [record = record](std::shared_ptr<FramedConnection> connection) {
            // The taker starts a knocking viewer's connection.
            connection->start([record](FramedConnection::Event event) {
                std::lock_guard lock(record->mutex);
                if (std::holds_alternative<FramedConnection::Ready>(event)) ++record->ready;
                record->changed.notify_all();
            });
            // Locked only after start(): the event callback takes the same mutex, which isn't
            // recursive, so an event delivered during start() would block forever if it were
            // already held.
            std::lock_guard lock(record->mutex);
            record->viewers.push_back(std::move(connection));
            record->changed.notify_all();
        };
        // Comes after the callbacks are set, so the first "connecting" is recorded too.
        agent->start();
    }

    void TearDown() override {
        if (agent) agent->stop();
        std::vector<std::shared_ptr<FramedConnection>> open;
        {
            std::lock_guard lock(mutex);
            // Copied so that the closes below run without the mutex, which the viewers' event
            // callbacks may need.
            open = viewers;
        }
        // Wait for each close to run, so nothing is left holding itself at exit.
        for (auto& viewer : open) {
            viewer->close();
            viewer->queue().sync([] {});
        }
    }

    bool waitForState(const State& wanted, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        // Looks only at the latest state. A state that is already there returns at once, and one
        // that was quickly followed by another can be missed. Repeated waits for the same failure
        // work because a "connecting" comes between them.
        return changed.wait_for(lock, timeout, [&] { return !states.empty() && states.back() == wanted; });
    }

    // The agent reports a state just before it schedules the retry or the pinger.
    bool waitForScheduledJob() {
        // Doesn't tell a retry from a ping: one pending job of either kind is enough.
        return test::waitFor([&] { return scheduler->pendingCount() > 0; });
    }

    // Lets everything posted to the agent so far run; what it does then is
    // reported (states, scheduled jobs) before this returns.
    void settle() { agent->queue().sync([] {}); }

    // How long until the earliest pending job falls due.
    std::optional<Duration> dueIn() {
        // The scheduler gives a point in time, so the current time is taken off. With nothing
        // pending the result is empty, which never equals an expected duration.
        auto due = scheduler->nextDue();
        if (!due) return std::nullopt;
        return *due - scheduler->monotonicNow();
    }

    std::vector<State> statesSoFar() {
        std::lock_guard lock(mutex);
        return states;
    }

    // Connects, registers and returns how many control sockets the relay saw.
    void registerWith(TestRelay& relay, int connection) {
        // `connection` counts the relay's control sockets from 1, so a test that has reconnected
        // once passes 2.
        ASSERT_TRUE(relay.waitForHost(connection, 10s));
        relay.sendToHost({{"type", "registered"}});
        ASSERT_TRUE(waitForState(State::online()));
        ASSERT_TRUE(waitForScheduledJob());  // the pinger
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RelayAgent> agent;
    // Lives apart from the fixture so that the callbacks can share its ownership. The mutex guards
    // the lists and the counter, which the agent's threads write and the test reads.
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<State> states;
        std::vector<std::shared_ptr<FramedConnection>> viewers;
        int ready = 0;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // Short names for the record's members. They must stay below `record`, which has to be
    // initialised first, and they are valid because `record` is never pointed at another object.
    std::mutex& mutex = record->mutex;
    std::condition_variable& changed = record->changed;
    std::vector<State>& states = record->states;
    std::vector<std::shared_ptr<FramedConnection>>& viewers = record->viewers;
};

}  // namespace

TEST_F(RelayAgentTest, RegistersWithItsHelloAndPingsEveryThirtySeconds) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/#the-key");
    auto host = relay.waitForHost(1, 10s);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->target, "/v1/host/ROOM");
    // The text after # in the link is the key. It is sent twice, in the header and in the hello.
    EXPECT_EQ(host->authorization, "Bearer the-key");
    EXPECT_EQ(host->hello, nlohmann::json({{"v", 1}, {"role", "host"}, {"room", "ROOM"}, {"token", "TOKEN"}, {"key", "the-key"}}));
    EXPECT_EQ(statesSoFar().front(), State::connecting());

    relay.sendToHost({{"type", "registered"}});
    ASSERT_TRUE(waitForState(State::online()));
    ASSERT_TRUE(waitForScheduledJob());
    scheduler->advance(29s);
    EXPECT_TRUE(relay.hostMessages().empty());
    scheduler->advance(1s);
    // The result isn't checked here: after a timeout the comparison below fails and prints what
    // did arrive.
    test::waitFor([&] { return !relay.hostMessages().empty(); });
    EXPECT_EQ(relay.hostMessages(), std::vector<std::string>{relayPingText});
    // A second "registered" restarts the count: the next ping is 30 s after it.
    scheduler->advance(20s);
    // The restart swaps one pending job for another, so pendingCount() would look the same before
    // and after. The count of scheduled jobs goes up.
    const auto scheduled = scheduler->scheduledCount();
    relay.sendToHost({{"type", "registered"}});
    ASSERT_TRUE(test::waitFor([&] { return scheduler->scheduledCount() > scheduled; }));
    // 20 s of the old interval have passed, so 10 s here would mean that the old ping was still
    // the one waiting.
    EXPECT_EQ(dueIn(), Duration(30s));
    scheduler->advance(30s);
    test::waitFor([&] { return relay.hostMessages().size() >= 2; });
    EXPECT_EQ(relay.hostMessages().size(), 2u);
}

TEST_F(RelayAgentTest, BacksOffAfterFailuresAndResetsWhenRegistered) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/");
    auto host = relay.waitForHost(1, 10s);
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->authorization);  // no key, no header
    EXPECT_FALSE(host->hello.contains("key"));
    int connection = 1;
    // The relay accepts each socket but sends no "registered", so the waits keep growing: a
    // connection alone doesn't reset them.
    for (int delay : {2, 4, 8, 16, 32, 60, 60}) {
        relay.closeHost();
        ASSERT_TRUE(waitForState(State::failed("The relay closed the connection."))) << delay;
        ASSERT_TRUE(waitForScheduledJob());
        // Stops 1 ms short to pin the delay from both sides. For 8 s the clock moves 7.999 s, 1 ms
        // must remain and no new socket may exist; the last millisecond then opens it.
        scheduler->advance(std::chrono::seconds(delay) - 1ms);
        EXPECT_EQ(dueIn(), Duration(1ms)) << "retried before " << delay << " s";
        EXPECT_EQ(relay.hostConnections(), connection) << "retried before " << delay << " s";
        scheduler->advance(1ms);
        ASSERT_TRUE(relay.waitForHost(++connection, 10s)) << delay;
    }
    relay.sendToHost({{"type", "registered"}});
    ASSERT_TRUE(waitForState(State::online()));
    relay.closeHost(false);
    ASSERT_TRUE(waitForState(State::failed("The relay closed the connection.")));
    ASSERT_TRUE(waitForScheduledJob());
    // The wait before this was 60 s, so a new socket after 2 s shows that "registered" reset it.
    scheduler->advance(2s);
    EXPECT_TRUE(relay.waitForHost(++connection, 10s));
}

TEST_F(RelayAgentTest, ErrorNoticesAndFinalRefusals) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/#k");
    registerWith(relay, 1);
    relay.sendToHost({{"type", "error"}, {"code", "busy"}});
    // The notice leaves the socket open. Only the close below changes the text and schedules the
    // retry.
    ASSERT_TRUE(waitForState(State::failed("The relay is busy. Try again in a moment.")));
    relay.closeHost();
    ASSERT_TRUE(waitForState(State::failed("The relay closed the connection.")));
    ASSERT_TRUE(waitForScheduledJob());
    scheduler->advance(2s);
    registerWith(relay, 2);

    relay.sendToHost({{"type", "error"}, {"code", "locked"}});
    ASSERT_TRUE(waitForState(State::refused(RelayAgent::lockedText)));
    relay.closeHost();
    // The close cancels the pinger and schedules no retry.
    EXPECT_TRUE(test::waitFor([&] { return scheduler->pendingCount() == 0; }));
    EXPECT_EQ(statesSoFar().back(), State::refused(RelayAgent::lockedText));
    agent->reconnectNow("The network changed");
    // Makes sure the reconnect request has been handled; without it the checks below could pass
    // merely because nothing had run yet.
    settle();
    // Twice the longest wait of 60 s, so a retry of whatever length would have fallen due.
    scheduler->advance(120s);
    EXPECT_EQ(statesSoFar().back(), State::refused(RelayAgent::lockedText));
    EXPECT_EQ(relay.hostConnections(), 2);
    EXPECT_EQ(scheduler->pendingCount(), 0);
}

TEST_F(RelayAgentTest, ReplacedIsFinal) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/");
    registerWith(relay, 1);
    relay.sendToHost({{"type", "error"}, {"code", "replaced"}});
    // Reported as failed like an ordinary close, but final like "locked": neither the close nor
    // reconnectNow() leads to another socket.
    ASSERT_TRUE(waitForState(State::failed("Another copy of Vestrel Host took over this Mac's room.")));
    relay.closeHost();
    // The close cancels the pinger and schedules no retry.
    EXPECT_TRUE(test::waitFor([&] { return scheduler->pendingCount() == 0; }));
    EXPECT_EQ(statesSoFar().back(), State::failed("Another copy of Vestrel Host took over this Mac's room."));
    agent->reconnectNow("The network changed");
    settle();
    EXPECT_EQ(statesSoFar().back(), State::failed("Another copy of Vestrel Host took over this Mac's room."));
    EXPECT_EQ(relay.hostConnections(), 1);
}

TEST_F(RelayAgentTest, ReconnectNowResetsTheBackOffAndIgnoresTheOldSocket) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/");
    ASSERT_TRUE(relay.waitForHost(1, 10s));
    relay.closeHost();
    ASSERT_TRUE(waitForState(State::failed("The relay closed the connection.")));
    ASSERT_TRUE(waitForScheduledJob());
    scheduler->advance(2s);
    ASSERT_TRUE(relay.waitForHost(2, 10s));
    // Called while the second socket is still in use, so that one has to be dropped and its end
    // ignored.
    agent->reconnectNow("Woke from sleep");
    ASSERT_TRUE(relay.waitForHost(3, 10s));
    // The relay has seen the third socket, so its "connecting" is already in the list and isn't
    // counted as new below.
    auto before = statesSoFar().size();
    relay.closeHost();  // the current socket: retry after 2 s again
    ASSERT_TRUE(waitForState(State::failed("The relay closed the connection.")));
    // Exactly one more state, the current socket's failure. A late report from the dropped socket
    // would make it two.
    EXPECT_EQ(statesSoFar().size(), before + 1);
    ASSERT_TRUE(waitForScheduledJob());
    // The earlier failure had already used the 2 s wait. Without the reset this one would be 4 s,
    // and the fourth socket would not open now.
    scheduler->advance(2s);
    EXPECT_TRUE(relay.waitForHost(4, 10s));
}

TEST_F(RelayAgentTest, StopCancelsAPendingRetry) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/");
    ASSERT_TRUE(relay.waitForHost(1, 10s));
    relay.closeHost();
    ASSERT_TRUE(waitForState(State::failed("The relay closed the connection.")));
    agent->stop();
    // The failure is reported before its retry is scheduled, so the retry may not exist yet when
    // stop() is called. Once the queue has run, it must be gone either way.
    settle();
    auto count = statesSoFar().size();
    EXPECT_EQ(scheduler->pendingCount(), 0);
    // Well past the 2 s at which the retry would have run.
    scheduler->advance(10s);
    EXPECT_EQ(relay.hostConnections(), 1);
    EXPECT_EQ(statesSoFar().size(), count);
}

TEST_F(RelayAgentTest, KnocksBecomeRelayConnectionsOnlyForPlainSessionNames) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/#k");
    registerWith(relay, 1);
    // The three bad knocks go first on the same socket. By the time the good one has opened its
    // session they have been read, so the single viewer at the end shows that they opened nothing.
    relay.sendToHost({{"type", "incoming"}});
    relay.sendToHost({{"type", "incoming"}, {"session", "../../v1/host/ROOM"}});
    relay.sendToHost({{"type", "incoming"}, {"session", std::string(129, 'a')}});
    auto session = relay.knock("S_1-ok", 10s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->socket.target, "/v1/session/ROOM/S_1-ok");
    EXPECT_EQ(session->socket.authorization, "Bearer k");
    EXPECT_EQ(session->socket.hello,
              nlohmann::json({{"v", 1}, {"role", "session"}, {"room", "ROOM"}, {"session", "S_1-ok"}, {"token", "TOKEN"}, {"key", "k"}}));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return record->ready == 1; }));  // "attached"
    // Still under the lock, which wait_for() takes again before it returns.
    EXPECT_EQ(viewers.size(), 1u);
}

TEST_F(RelayAgentTest, AKnockWithoutATakerOpensNothing) {
    TestRelay relay;
    startAgent(relay.baseLink() + "/");
    agent->onViewer = nullptr;  // before any knock: the queue has run nothing of it yet
    registerWith(relay, 1);
    // Running out of time is the passing result here, so the wait is kept short.
    EXPECT_FALSE(relay.knock("S1", 300ms));
}

TEST_F(RelayAgentTest, AnAddressWithoutASocketURLFailsWithoutRetrying) {
    startAgent("ws://127.0.0.1:1/");
    ASSERT_TRUE(agent);
    // Filled in directly instead of through makeRelayAddress(), so that create() and start() have
    // to deal with the address.
    RelayAddress publicPlain{"ws://203.0.113.5/", "ROOM", std::nullopt};
    auto unusable = RelayAgent::create(publicPlain, "TOKEN", {scheduler, std::nullopt});
    std::promise<State> reported;
    // A promise takes one value and throws on a second, so this also expects a single report, with
    // no "connecting" before the failure. get() below blocks until it comes.
    unusable->onState = [&](State state) { reported.set_value(state); };
    unusable->start();
    EXPECT_EQ(reported.get_future().get(), State::failed("The relay address isn't a valid ws:// or wss:// URL."));
    unusable->stop();
}

TEST_F(RelayAgentTest, WssIsVerifiedAgainstTheConfiguredAuthority) {
    auto certificates = TestCertificates::make();
    TestRelay relay(TestRelayOptions{certificates.serverCertificatePem, certificates.serverKeyPem});
    // The process ID keeps test runs side by side from overwriting each other's file.
    auto authority = ::testing::TempDir() + "/relay-authority-" + std::to_string(::getpid()) + ".pem";
    // The temporary stream closes at the end of this statement, so the file is complete before an
    // agent reads it.
    std::ofstream(authority) << certificates.authorityPem;

    startAgent(relay.baseLink() + "/#k");
    std::unique_lock lock(mutex);
    // Waits for two states because the first is "connecting" and the second is the failure to
    // examine.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return states.size() >= 2; }));
    EXPECT_EQ(states[1].kind, State::Kind::failed);
    // rfind() with position 0 can match only at the start, so this is a prefix check; the rest of
    // the text comes from the TLS error.
    EXPECT_EQ(states[1].message.rfind("Can't reach the relay: ", 0), 0u) << states[1].message;
    EXPECT_NE(states[1].message.find("certificate verify failed"), std::string::npos) << states[1].message;
    // registerWith() below locks the same mutex through waitForState(), and the agent's callbacks
    // need it too, so holding it on would block them.
    lock.unlock();
    agent->stop();

    RelayAgent::Options trusted;
    trusted.extraTrustedAuthorities = authority;
    // The same relay and link as before; only the extra authority differs, so it alone accounts
    // for the connection succeeding.
    startAgent(relay.baseLink() + "/#k", trusted);
    registerWith(relay, 1);
    std::remove(authority.c_str());
}
