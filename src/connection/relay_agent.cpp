#include "connection/relay_agent.hpp"

#include <algorithm>

#include "connection/relay_link.hpp"
#include "base/log.hpp"

namespace vestrel {
namespace {

constexpr auto pingInterval = std::chrono::seconds(30);
constexpr int firstRetryDelaySeconds = 2;
constexpr int longestRetryDelaySeconds = 60;

// A session name from the relay becomes part of a URL path: only plain names are taken.
bool isAcceptableSessionName(const std::string& name) {
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

}  // namespace

std::shared_ptr<RelayAgent> RelayAgent::create(RelayAddress address, std::string token, Options options) {
    if (!options.scheduler) options.scheduler = std::make_shared<QueueScheduler>();
    return std::shared_ptr<RelayAgent>(new RelayAgent(std::move(address), std::move(token), std::move(options)));
}

RelayAgent::RelayAgent(RelayAddress address, std::string token, Options options)
    : address_(std::move(address)), token_(std::move(token)), options_(std::move(options)) {}

void RelayAgent::start() {
    queue_.async([self = shared_from_this()] { self->connect(); });
}

void RelayAgent::stop() {
    queue_.async([self = shared_from_this()] {
        self->stopped_ = true;
        self->retry_.cancel();
        self->dropControl();
    });
}

void RelayAgent::reconnectNow(std::string reason) {
    queue_.async([self = shared_from_this(), reason = std::move(reason)] {
        if (self->stopped_ || self->replaced_ || self->locked_) return;
        hostLog().info("{}: reconnecting to the relay now", reason);
        self->retryDelaySeconds_ = firstRetryDelaySeconds;
        self->retry_.cancel();
        self->dropControl();
        self->connect();
    });
}

void RelayAgent::connect() {
    VESTREL_ASSERT_ON(queue_);
    retry_ = {};
    if (stopped_) return;
    auto url = relaySocketURL(address_, "host");
    auto endpoint = url ? relayEndpoint(*url) : std::nullopt;
    if (!endpoint) {
        report(State::failed("The relay address isn't a valid ws:// or wss:// URL."));
        return;
    }
    report(State::connecting());
    control_ = WebSocketClient::create(queue_, *endpoint, relayOptions(address_.key, options_.extraTrustedAuthorities));
    controlOpen_ = false;
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    std::weak_ptr<WebSocketClient> weakSocket = control_;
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
                controlOpen_ = true;
                RelayHello hello{1, "host", address_.room, std::nullopt, token_, address_.key};
                socket->sendText(hello.encode(), nullptr);
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Text>) {
                handleNotice(value.text);
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Binary>) {
                // The control socket carries no frames.
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Ended>) {
                fail(socket, "The relay closed the connection.");
            } else {
                fail(socket, (controlOpen_ ? "Lost the relay: " : "Can't reach the relay: ") + value.description);
            }
        },
        event.value);
}

void RelayAgent::handleNotice(const std::string& text) {
    auto notice = RelayNotice::decode(text);
    if (!notice) return;  // text that isn't a notice is ignored
    if (notice->type == "registered") {
        retryDelaySeconds_ = firstRetryDelaySeconds;
        hostLog().info("Reachable through the relay");
        report(State::online());
        startPinger();
    } else if (notice->type == "incoming") {
        if (!notice->session) return;
        if (!isAcceptableSessionName(*notice->session)) {
            hostLog().warn("Ignored a knock through the relay whose session name isn't a plain name");
            return;
        }
        openSession(*notice->session);
    } else if (notice->type == "error") {
        if (notice->code == "replaced") replaced_ = true;
        if (notice->code == "locked") locked_ = true;
        // The socket stays open: the relay closes it, and that goes through fail.
        report(locked_ ? State::refused(lockedText) : State::failed(relayErrorMessage(notice->code)));
    }
}

void RelayAgent::openSession(const std::string& session) {
    auto url = relaySocketURL(address_, "session", session);
    auto endpoint = url ? relayEndpoint(*url) : std::nullopt;
    if (!endpoint) return;
    hostLog().info("A viewer is knocking through the relay");
    if (!onViewer) return;
    RelayHello hello{1, "session", address_.room, session, token_, address_.key};
    auto text = hello.encode();
    auto connection = FramedConnection::relay(*endpoint, relayOptions(address_.key, options_.extraTrustedAuthorities),
                                              FramedConnection::Bytes(text.begin(), text.end()), "relay-viewer");
    onViewer(std::move(connection));
}

void RelayAgent::startPinger() {
    pinger_.cancel();
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    pinger_ = options_.scheduler->after(queue_, pingInterval, [weakSelf] {
        if (auto self = weakSelf.lock()) self->ping();
    });
}

void RelayAgent::ping() {
    if (!control_) return;
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    std::weak_ptr<WebSocketClient> weakSocket = control_;
    control_->sendText(relayPingText, [weakSelf, weakSocket](bool sent) {
        if (sent) return;
        auto self = weakSelf.lock();
        auto socket = weakSocket.lock();
        if (self && socket) self->fail(socket, "Lost the relay: the keep-alive ping couldn't be sent.");
    });
    startPinger();
}

void RelayAgent::fail(const std::shared_ptr<WebSocketClient>& socket, const std::string& message) {
    VESTREL_ASSERT_ON(queue_);
    if (socket != control_) return;
    dropControl();
    if (stopped_) return;
    if (replaced_) {
        hostLog().error("Another copy of Vestrel Host took over the relay room");
        report(State::failed(relayErrorMessage("replaced")));
        return;
    }
    if (locked_) {
        hostLog().error("The relay is locked and turned this Mac's key away");
        report(State::refused(lockedText));
        return;
    }
    hostLog().error("{} Trying again in {} s", message, retryDelaySeconds_);
    report(State::failed(message));
    const int delay = retryDelaySeconds_;
    retryDelaySeconds_ = std::min(retryDelaySeconds_ * 2, longestRetryDelaySeconds);
    std::weak_ptr<RelayAgent> weakSelf = shared_from_this();
    retry_ = options_.scheduler->after(queue_, std::chrono::seconds(delay), [weakSelf] {
        if (auto self = weakSelf.lock()) self->connect();
    });
}

void RelayAgent::dropControl() {
    pinger_.cancel();
    if (auto socket = std::exchange(control_, nullptr)) socket->cancel();
    controlOpen_ = false;
}

void RelayAgent::report(const State& state) {
    if (onState) onState(state);
}

}  // namespace vestrel
