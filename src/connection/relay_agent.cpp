/*
 * Turns the decisions of RelayAgentMachine into socket and timer work. Public calls and timer
 * callbacks run on queue_, feed one event to machine_ and hand the returned Step to apply; control
 * socket events take the same path through onControlEvent. control_ is the state the handlers
 * share: each compares its socket with it, so a report from a replaced socket changes nothing. A
 * viewer's session goes from apply through openSession to onViewer, and the agent keeps no
 * reference to that connection.
 */
#include "connection/relay_agent.hpp"

#include "base/log.hpp"
#include "connection/relay_link.hpp"

namespace vestrel {

namespace {

// Takes the same two steps as openControl, so an address that passes here also gives openControl
// its endpoint. The answer holds for the agent's whole life because address_ is const.
bool hasHostURL(const RelayAddress& address) {
    auto url = relaySocketURL(address, "host");
    return url && relayEndpoint(*url);
}

}  // namespace

std::shared_ptr<RelayAgent> RelayAgent::create(RelayAddress address, std::string token, Options options) {
    options.scheduler = requireScheduler(std::move(options.scheduler), "RelayAgent");
    return std::shared_ptr<RelayAgent>(new RelayAgent(std::move(address), std::move(token), std::move(options)));
}

// machine_ is built from the member address_, since the parameter has been moved from by then.
// That relies on address_ being declared before machine_ in the class.
RelayAgent::RelayAgent(RelayAddress address, std::string token, Options options)
    : address_(std::move(address)),
      token_(std::move(token)),
      options_(std::move(options)),
      machine_(hasHostURL(address_)) {}

void RelayAgent::start() {
    // The strong reference keeps the agent alive until the queued call has run, even if the caller
    // drops it right after.
    queue_.async([self = shared_from_this()] { self->apply(self->machine_.start()); });
}

void RelayAgent::stop() {
    queue_.async([self = shared_from_this()] { self->apply(self->machine_.stop()); });
}

void RelayAgent::reconnectNow(std::string reason) {
    queue_.async([self = shared_from_this(), reason = std::move(reason)] {
        self->apply(self->machine_.reconnectNow(reason));
    });
}

void RelayAgent::apply(RelayAgentMachine::Step step) {
    VESTREL_ASSERT_ON(queue_);
    for (const auto& line : step.logs) {
        using Level = RelayAgentMachine::LogLine::Level;
        if (line.level == Level::error) {
            hostLog().error("{}", line.text);
        } else if (line.level == Level::warning) {
            hostLog().warn("{}", line.text);
        } else {
            hostLog().info("{}", line.text);
        }
    }
    if (step.cancelRetry) retry_.cancel();
    // A restart cancels too, so at most one ping timer is pending.
    if (step.pinger != RelayAgentMachine::Pinger::keep) pinger_.cancel();
    if (step.dropControl) {
        // control_ is emptied before the cancel, so whatever the old socket still reports no
        // longer matches it. Dropping also has to come before openControl below: a reconnectNow
        // step asks for both, and in the other order the new socket would be the one cancelled.
        if (auto socket = std::exchange(control_, nullptr)) socket->cancel();
    }
    // States go out before the new socket is made, so onState hears "connecting" ahead of anything
    // that socket leads to.
    for (const auto& state : step.reports) {
        if (onState) onState(state);
    }
    if (step.openControl) openControl();
    if (step.sendHello && control_) {
        RelayHello hello{1, "host", address_.room, std::nullopt, token_, address_.key};
        control_->sendText(hello.encode(), nullptr);
    }
    if (step.sendPing) sendPing();
    if (step.openSession) openSession(*step.openSession);

    // Timers hold the agent weakly, so a pending ping or retry doesn't keep a dropped agent alive.
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    if (step.pinger == RelayAgentMachine::Pinger::restart) {
        // Each timer fires once; the step from pingDue asks for a restart again, and that is what
        // makes the pings repeat.
        pinger_ = options_.scheduler->after(queue_, std::chrono::seconds(RelayAgentMachine::pingIntervalSeconds),
                                            [weakSelf] {
                                                if (auto self = weakSelf.lock()) self->apply(self->machine_.pingDue());
                                            });
    }
    if (step.retryAfterSeconds) {
        retry_ = options_.scheduler->after(queue_, std::chrono::seconds(*step.retryAfterSeconds), [weakSelf] {
            if (auto self = weakSelf.lock()) self->apply(self->machine_.retryDue());
        });
    }
}

void RelayAgent::openControl() {
    auto url = relaySocketURL(address_, "host");
    auto endpoint = url ? relayEndpoint(*url) : std::nullopt;
    if (!endpoint) return;  // the machine knows there is one
    if (auto old = std::exchange(control_, nullptr)) old->cancel();
    control_ = WebSocketClient::create(queue_, *endpoint, socketOptions());
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    std::weak_ptr<WebSocketClient> weakSocket = control_;
    // The handler holds neither the agent nor the socket strongly, so it can't keep either of them
    // alive.
    control_->start([weakSelf, weakSocket](WebSocketEvent event) {
        auto self = weakSelf.lock();
        auto socket = weakSocket.lock();
        if (self && socket) self->onControlEvent(socket, std::move(event));
    });
}

void RelayAgent::onControlEvent(const std::shared_ptr<WebSocketClient>& socket, WebSocketEvent event) {
    VESTREL_ASSERT_ON(queue_);
    if (socket != control_) return;  // a late report from a socket already replaced
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, WebSocketEvent::Open>) {
                apply(machine_.controlOpened());
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Text>) {
                apply(machine_.controlText(value.text));
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Binary>) {
                // The control socket carries no frames.
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Ended>) {
                // An orderly end, silence and an error go to separate machine calls because each
                // gives the user a different message; all three then follow the same retry rules.
                apply(machine_.controlEnded());
            } else if (value.silent) {
                apply(machine_.controlSilent());
            } else {
                apply(machine_.controlFailed(value.description));
            }
        },
        event.value);
}

void RelayAgent::openSession(const std::string& session) {
    auto url = relaySocketURL(address_, "session", session);
    auto endpoint = url ? relayEndpoint(*url) : std::nullopt;
    if (!endpoint) return;
    hostLog().info("A viewer is knocking through the relay");
    // Without a listener no connection is made at all, so the viewer's session is left unanswered.
    if (!onViewer) return;
    RelayHello hello{1, "session", address_.room, session, token_, address_.key};
    auto text = hello.encode();
    // The hello is handed over as bytes along with the endpoint, instead of being sent from here
    // as it is for the control socket.
    auto connection = FramedConnection::relay(*endpoint, socketOptions(), FramedConnection::Bytes(text.begin(), text.end()),
                                              "relay-viewer");
    onViewer(std::move(connection));
}

WebSocketOptions RelayAgent::socketOptions() const {
    auto options = relayOptions(address_.key, options_.extraTrustedAuthorities);
    options.idleTimeout = options_.idleTimeout;
    return options;
}

void RelayAgent::sendPing() {
    if (!control_) return;
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    std::weak_ptr<WebSocketClient> weakSocket = control_;
    control_->sendText(relayPingText, [weakSelf, weakSocket](const std::optional<std::string>& failure) {
        if (!failure) return;
        auto self = weakSelf.lock();
        auto socket = weakSocket.lock();
        // A send may fail after its socket has been replaced. Without the comparison, that late
        // failure would tear down the new, working socket.
        if (self && socket && socket == self->control_) self->apply(self->machine_.pingFailed(*failure));
    });
}

}  // namespace vestrel
