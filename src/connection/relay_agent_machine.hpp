#pragma once
// RelayAgentMachine: what the relay client decides, without sockets or
// timers. It takes what happened (started, the control socket opened, a
// notice arrived, the socket failed, a retry or ping fell due...) and returns
// a Step: what to close, open and send, which states to report, which timers
// to set, and what to log. RelayAgent carries the steps out on its queue.
//
// Back-off between attempts: 2, 4, 8, 16, 32, then 60 s; back to 2 s on
// "registered" and on reconnectNow. A control socket on which nothing
// arrived for its idle time (the socket pings meanwhile, see
// WebSocketOptions::idleTimeout) is a lost relay like any other failure. "replaced" and "locked" are final, and so
// is stop. Not thread-safe: the agent's queue only.

#include <optional>
#include <string>
#include <vector>

namespace vestrel {

class RelayAgentMachine {
public:
    struct State {
        enum class Kind { failed, refused, connecting, online };
        Kind kind = Kind::connecting;
        std::string message;  // the text to show, for failed and refused

        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static State refused(std::string message) { return {Kind::refused, std::move(message)}; }
        static State connecting() { return {Kind::connecting, {}}; }
        static State online() { return {Kind::online, {}}; }
        bool operator==(const State&) const = default;
    };

    struct LogLine {
        enum class Level { info, warning, error };
        Level level = Level::info;
        std::string text;
        bool operator==(const LogLine&) const = default;
    };

    enum class Pinger { keep, restart, stop };

    struct Step {
        bool dropControl = false;   // cancel the current control socket, reporting nothing for it
        bool cancelRetry = false;   // call off a scheduled attempt
        bool openControl = false;   // open a new control socket in the "host" role
        bool sendHello = false;     // send the host hello on the control socket
        bool sendPing = false;      // send the keep-alive ping on the control socket
        std::optional<std::string> openSession;  // open a session socket for this knocking viewer
        Pinger pinger = Pinger::keep;            // restart: the next ping in `pingInterval`
        std::optional<int> retryAfterSeconds;    // schedule retryDue() after this long
        std::vector<State> reports;              // in this order
        std::vector<LogLine> logs;
    };

    static constexpr int pingIntervalSeconds = 30;
    static constexpr int firstRetryDelaySeconds = 2;
    static constexpr int longestRetryDelaySeconds = 60;

    static constexpr const char* lockedText = "This relay is locked. Paste its whole link, with the key after #.";
    static constexpr const char* badAddressText = "The relay address isn't a valid ws:// or wss:// URL.";
    static constexpr const char* closedText = "The relay closed the connection.";
    static constexpr const char* silentText = "The relay stopped answering.";

    // hasHostURL: whether the relay address gives a control socket URL at all.
    explicit RelayAgentMachine(bool hasHostURL) : hasHostURL_(hasHostURL) {}

    Step start();
    Step stop();
    Step reconnectNow(const std::string& reason);
    Step retryDue();

    // Events of the current control socket only.
    Step controlOpened();
    Step controlText(const std::string& text);
    Step controlEnded();
    Step controlFailed(const std::string& description);
    // Nothing at all arrived on the open control socket for its idle time.
    Step controlSilent();
    Step pingDue();
    Step pingFailed(const std::string& description);

    bool stopped() const { return stopped_; }
    bool final() const { return stopped_ || replaced_ || locked_; }
    int retryDelaySeconds() const { return retryDelay_; }

private:
    void connect(Step& step);
    void fail(Step& step, const std::string& message);

    const bool hasHostURL_;
    bool haveControl_ = false;
    bool controlOpen_ = false;
    bool stopped_ = false;
    bool replaced_ = false;
    bool locked_ = false;
    int retryDelay_ = firstRetryDelaySeconds;
};

}  // namespace vestrel
