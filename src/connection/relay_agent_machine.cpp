/*
 * Decides what the agent does next by updating a few flags and filling a Step, without touching a
 * socket or timer. An attempt begins in connect, reached from start, reconnectNow and retryDue,
 * and a loss ends in fail, reached from the control socket's end, failure or silence and from a
 * failed ping. haveControl_ is true from connect until the socket is given up, and socket events
 * outside that span yield an empty step, so one loss is reported once. stopped_, replaced_ and
 * locked_ are never cleared once set.
 */
#include "connection/relay_agent_machine.hpp"

#include <algorithm>

#include "connection/relay_link.hpp"

namespace vestrel {

namespace {

using Level = RelayAgentMachine::LogLine::Level;

// A session name from the relay becomes part of a URL path: only plain names are taken.
bool isAcceptableSessionName(const std::string& name) {
    // Slashes, dots and percent signs are refused, so a name such as "a/b" or ".." can't change
    // which path is requested. The unsigned parameter matters because isalnum is undefined for
    // negative values.
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

}  // namespace

RelayAgentMachine::Step RelayAgentMachine::start() {
    Step step;
    connect(step);
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::stop() {
    Step step;
    // Makes the stop permanent: connect returns early from now on, even for a retry that was
    // already queued.
    stopped_ = true;
    step.cancelRetry = true;
    step.pinger = Pinger::stop;
    step.dropControl = haveControl_;
    haveControl_ = controlOpen_ = false;
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::reconnectNow(const std::string& reason) {
    Step step;
    // A stopped, replaced or locked agent stays down; the empty step doesn't even log the reason.
    if (final()) return step;
    step.logs.push_back({Level::info, reason + ": reconnecting to the relay now"});
    retryDelay_ = firstRetryDelaySeconds;
    step.cancelRetry = true;
    step.pinger = Pinger::stop;
    step.dropControl = haveControl_;  // no failure is reported for it
    // Must come before connect, which sets haveControl_ again for the new socket.
    haveControl_ = controlOpen_ = false;
    connect(step);
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::retryDue() {
    Step step;
    connect(step);
    return step;
}

void RelayAgentMachine::connect(Step& step) {
    if (stopped_) return;
    if (!hasHostURL_) {
        step.reports.push_back(State::failed(badAddressText));  // no attempt, and none later
        return;
    }
    step.reports.push_back(State::connecting());
    step.openControl = true;
    // Set when the socket is asked for, not when it opens, so that a failure while still
    // connecting gets through fail and schedules a retry.
    haveControl_ = true;
    controlOpen_ = false;
}

RelayAgentMachine::Step RelayAgentMachine::controlOpened() {
    Step step;
    if (!haveControl_) return step;
    controlOpen_ = true;
    // An open socket isn't yet "online": that state waits for the relay's "registered" notice.
    step.sendHello = true;
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::controlText(const std::string& text) {
    Step step;
    if (!haveControl_) return step;
    auto notice = RelayNotice::decode(text);
    if (!notice) return step;  // text that isn't a notice is ignored
    if (notice->type == "registered") {
        // The back-off resets here and not in controlOpened, so a relay that accepts the socket
        // but never registers the room still faces growing delays.
        retryDelay_ = firstRetryDelaySeconds;
        step.logs.push_back({Level::info, "Reachable through the relay"});
        step.reports.push_back(State::online());
        step.pinger = Pinger::restart;
    } else if (notice->type == "incoming") {
        if (!notice->session) return step;
        if (!isAcceptableSessionName(*notice->session)) {
            step.logs.push_back({Level::warning, "Ignored a knock through the relay whose session name isn't a plain name"});
            return step;
        }
        step.openSession = *notice->session;
    } else if (notice->type == "error") {
        // Only remembered for now; fail reads the flags when the socket goes, and then schedules
        // no retry.
        if (notice->code == "replaced") replaced_ = true;
        if (notice->code == "locked") locked_ = true;
        // The socket stays open: the relay closes it, and that goes through fail.
        step.reports.push_back(locked_ ? State::refused(lockedText) : State::failed(relayErrorMessage(notice->code)));
    }
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::controlEnded() {
    Step step;
    fail(step, closedText);
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::controlFailed(const std::string& description) {
    Step step;
    // controlOpen_ has to be read before fail clears it, as it tells a lost connection from one
    // that never came up.
    fail(step, (controlOpen_ ? "Lost the relay: " : "Can't reach the relay: ") + description);
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::controlSilent() {
    Step step;
    fail(step, silentText);
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::pingDue() {
    Step step;
    if (!haveControl_ || !controlOpen_) return step;
    step.sendPing = true;
    step.pinger = Pinger::restart;
    return step;
}

RelayAgentMachine::Step RelayAgentMachine::pingFailed(const std::string& description) {
    Step step;
    fail(step, "Lost the relay: " + description);
    return step;
}

void RelayAgentMachine::fail(Step& step, const std::string& message) {
    if (!haveControl_) return;  // a late report from a socket already dropped
    step.dropControl = true;
    step.pinger = Pinger::stop;
    // Clearing these makes a second report about the same socket, such as a failed ping followed
    // by its end, stop at the check above.
    haveControl_ = controlOpen_ = false;
    if (stopped_) return;
    if (replaced_) {
        step.logs.push_back({Level::error, "Another copy of Vestrel Host took over the relay room"});
        step.reports.push_back(State::failed(relayErrorMessage("replaced")));
        return;
    }
    if (locked_) {
        step.logs.push_back({Level::error, "The relay is locked and turned this Mac's key away"});
        step.reports.push_back(State::refused(lockedText));
        return;
    }
    // The delay is used first and doubled afterwards, so log and timer agree: the first failure
    // waits 2 s and stores 4, and after a wait of 32 s the cap turns 64 into 60.
    step.logs.push_back({Level::error, message + " Trying again in " + std::to_string(retryDelay_) + " s"});
    step.reports.push_back(State::failed(message));
    step.retryAfterSeconds = retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelaySeconds);
}

}  // namespace vestrel
