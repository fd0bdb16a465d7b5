// The relay client's decisions, stepped without a socket or a clock.

#include "connection/relay_agent_machine.hpp"

#include <gtest/gtest.h>

#include "connection/relay_link.hpp"

namespace vestrel {
namespace {

using Machine = RelayAgentMachine;
using State = Machine::State;
using Pinger = Machine::Pinger;

// Starts a machine and brings its control socket to "registered".
Machine online() {
    // The flag says whether the relay address can be used; with false, start() reports a failure
    // and opens nothing.
    Machine machine(true);
    // The machine opens no socket itself, so these calls play the socket's part, in the order a
    // real connection would report them. The returned steps are dropped because only the final
    // state matters to the callers.
    machine.start();
    machine.controlOpened();
    machine.controlText(R"({"type":"registered"})");
    return machine;
}

// Each call returns a step that says what the caller should do next: open, send, report or set a
// timer. The test reads those fields in place of real effects.
TEST(RelayAgentMachine, ConnectsSendsTheHelloGoesOnlineAndPings) {
    Machine machine(true);
    auto started = machine.start();
    EXPECT_TRUE(started.openControl);
    EXPECT_EQ(started.reports, std::vector{State::connecting()});

    auto opened = machine.controlOpened();
    EXPECT_TRUE(opened.sendHello);
    // An open socket isn't online yet; that report waits for the relay's "registered".
    EXPECT_TRUE(opened.reports.empty());

    auto registered = machine.controlText(R"({"type":"registered"})");
    EXPECT_EQ(registered.reports, std::vector{State::online()});
    EXPECT_EQ(registered.pinger, Pinger::restart);  // the first ping 30 s after "registered"

    auto due = machine.pingDue();
    EXPECT_TRUE(due.sendPing);
    EXPECT_EQ(due.pinger, Pinger::restart);  // and every 30 s after it

    // Text that isn't a notice, and notices of other types, change nothing.
    for (const char* text : {"not json", R"({"type":"welcome"})", R"({"session":"x"})"}) {
        // The last text has a session but no type, so a session name alone must not count as a
        // knock.
        auto step = machine.controlText(text);
        EXPECT_TRUE(step.reports.empty() && !step.openSession && !step.dropControl) << text;
    }
}

// The wait doubles from 2 s: 2, 4, 8, 16, 32, and then 64 is cut to 60 and stays there.
TEST(RelayAgentMachine, BacksOffTwoToSixtySecondsAndResetsOnRegisteredAndReconnect) {
    Machine machine(true);
    machine.start();
    std::vector<int> waits;
    for (int i = 0; i < 7; ++i) {
        auto failed = machine.controlFailed("Connection refused");
        ASSERT_TRUE(failed.retryAfterSeconds);
        EXPECT_TRUE(failed.dropControl);
        EXPECT_EQ(failed.reports, std::vector{State::failed("Can't reach the relay: Connection refused")});
        waits.push_back(*failed.retryAfterSeconds);
        // The loop never calls controlOpened(), so each failure reads "Can't reach" rather than
        // "Lost", and nothing resets the growing wait.
        EXPECT_TRUE(machine.retryDue().openControl);
    }
    EXPECT_EQ(waits, (std::vector{2, 4, 8, 16, 32, 60, 60}));

    machine.controlOpened();
    machine.controlText(R"({"type":"registered"})");
    // The last wait was 60 s, so 2 s here shows that "registered" reset it.
    EXPECT_EQ(machine.controlEnded().retryAfterSeconds, 2);

    machine.retryDue();
    machine.controlFailed("x");  // the next wait is 8 s...
    auto now = machine.reconnectNow("The network changed");
    // The failure above left a retry pending, which would otherwise open a second socket beside
    // the new one.
    EXPECT_TRUE(now.cancelRetry);
    EXPECT_TRUE(now.openControl);
    EXPECT_EQ(now.reports, std::vector{State::connecting()});
    EXPECT_EQ(now.logs.at(0).text, "The network changed: reconnecting to the relay now");
    EXPECT_EQ(machine.controlFailed("x").retryAfterSeconds, 2);  // ...but reconnecting starts over
}

TEST(RelayAgentMachine, FailuresCarryTheErrorsOwnDescription) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each one takes a
        // started machine to one kind of failure; whether it calls controlOpened() first decides
        // between "Can't reach" and "Lost".
        Machine::Step (*fail)(Machine&);
        std::string message;
    };
    const Case cases[] = {
        {"unreachable", [](Machine& m) { return m.controlFailed("Connection refused"); },
         "Can't reach the relay: Connection refused"},
        {"lost", [](Machine& m) { m.controlOpened(); return m.controlFailed("Connection reset by peer"); },
         "Lost the relay: Connection reset by peer"},
        {"ping", [](Machine& m) { m.controlOpened(); return m.pingFailed("Broken pipe"); },
         "Lost the relay: Broken pipe"},
        {"closed", [](Machine& m) { m.controlOpened(); return m.controlEnded(); }, "The relay closed the connection."},
        {"silent", [](Machine& m) { m.controlOpened(); return m.controlSilent(); }, "The relay stopped answering."},
    };
    for (const auto& c : cases) {
        // A new machine for each case, so the wait is the first one, 2 s, whichever case ran
        // before.
        Machine machine(true);
        machine.start();
        auto step = c.fail(machine);
        EXPECT_EQ(step.reports, std::vector{State::failed(c.message)}) << c.name;
        EXPECT_EQ(step.pinger, Pinger::stop) << c.name;
        EXPECT_EQ(step.retryAfterSeconds, 2) << c.name;
        // A second report for the socket already dropped changes nothing.
        EXPECT_TRUE(machine.controlFailed("late").reports.empty()) << c.name;
    }
}

TEST(RelayAgentMachine, ErrorNoticesWaitForTheCloseAndTwoOfThemAreFinal) {
    // A "busy" notice is only reported. The close that follows replaces its text and sets the
    // retry.
    auto busy = online();
    EXPECT_EQ(busy.controlText(R"({"type":"error","code":"busy"})").reports,
              std::vector{State::failed(relayErrorMessage("busy"))});
    auto closed = busy.controlEnded();
    EXPECT_EQ(closed.reports, std::vector{State::failed("The relay closed the connection.")});
    EXPECT_TRUE(closed.retryAfterSeconds);

    auto locked = online();
    EXPECT_EQ(locked.controlText(R"({"type":"error","code":"locked"})").reports,
              std::vector{State::refused(Machine::lockedText)});
    // After "locked" the close repeats the refusal instead of the general closing text, so the
    // reason stays visible, and no retry is set.
    auto lockedClose = locked.controlEnded();
    EXPECT_EQ(lockedClose.reports, std::vector{State::refused(Machine::lockedText)});
    EXPECT_FALSE(lockedClose.retryAfterSeconds);
    auto ignored = locked.reconnectNow("Woke from sleep");
    EXPECT_TRUE(ignored.logs.empty() && !ignored.openControl && ignored.reports.empty());

    auto replaced = online();
    replaced.controlText(R"({"type":"error","code":"replaced"})");
    auto replacedClose = replaced.controlEnded();
    // "replaced" is reported as failed, not refused, yet it is just as final. The kind of state
    // therefore doesn't tell whether a retry follows.
    EXPECT_EQ(replacedClose.reports, std::vector{State::failed(relayErrorMessage("replaced"))});
    EXPECT_FALSE(replacedClose.retryAfterSeconds);
    EXPECT_FALSE(replaced.reconnectNow("x").openControl);
}

TEST(RelayAgentMachine, KnocksOpenSessionsOnlyForPlainNames) {
    auto machine = online();
    // Letters, digits, hyphen and underscore are accepted. The name becomes part of the session's
    // URL path, so "../x" could change where that path leads.
    EXPECT_EQ(machine.controlText(R"({"type":"incoming","session":"S-1_a"})").openSession, "S-1_a");
    EXPECT_FALSE(machine.controlText(R"({"type":"incoming"})").openSession);
    for (const char* bad : {R"({"type":"incoming","session":"../x"})", R"({"type":"incoming","session":""})",
                            R"({"type":"incoming","session":"a b"})"}) {
        auto step = machine.controlText(bad);
        EXPECT_FALSE(step.openSession) << bad;
    }
    std::string longName(129, 'a');
    // The raw string ends just after the value's opening quote, so the closing quote and brace are
    // added by hand. Each character is a plain letter, which leaves the length of 129 as the
    // reason to refuse.
    EXPECT_FALSE(machine.controlText(R"({"type":"incoming","session":")" + longName + "\"}").openSession);
}

TEST(RelayAgentMachine, StopIsFinalAndABadAddressNeverTries) {
    auto machine = online();
    auto stopped = machine.stop();
    EXPECT_TRUE(stopped.dropControl && stopped.cancelRetry);
    EXPECT_EQ(stopped.pinger, Pinger::stop);
    // Whoever stops the machine gets no state report for it.
    EXPECT_TRUE(stopped.reports.empty());
    // A timer or socket event may still arrive after stop(), and must neither open a socket nor
    // report a state.
    EXPECT_FALSE(machine.retryDue().openControl);
    EXPECT_FALSE(machine.reconnectNow("x").openControl);
    EXPECT_TRUE(machine.controlEnded().reports.empty());

    // Waiting can't mend a bad address, so there is a failure but no retry.
    Machine nowhere(false);
    auto started = nowhere.start();
    EXPECT_FALSE(started.openControl);
    EXPECT_FALSE(started.retryAfterSeconds);
    EXPECT_EQ(started.reports, std::vector{State::failed(Machine::badAddressText)});
}

}  // namespace
}  // namespace vestrel
