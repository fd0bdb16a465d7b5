#include "connection/host_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"
#include "connection/silent_sockets.hpp"
#include "connection/unread_hello.hpp"

namespace vestrel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One start's sockets: IPv4 always, IPv6 where the system has it.
struct HostServer::Listener {
    bool preferFixedPort = false;
    bool cancelled = false;
    std::uint16_t port = 0;
    std::vector<tcp::acceptor> acceptors;
};

namespace {

// Connections taken from the accept queue in one turn.
constexpr std::size_t acceptBatch = 256;

StrangerAddress strangerAddressOf(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, bytes.size());
        return StrangerAddress::ipv4(bytes);
    }
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, bytes.size());
    return StrangerAddress::ipv6(bytes);
}

HostServerOptions withScheduler(HostServerOptions options) {
    options.scheduler = requireScheduler(std::move(options.scheduler), "HostServer");
    return options;
}

}  // namespace

std::shared_ptr<HostServer> HostServer::make(std::shared_ptr<MdnsAdvertiser> advertiser, Options options) {
    return std::make_shared<HostServer>(std::move(advertiser), std::move(options));
}

HostServer::HostServer(std::shared_ptr<MdnsAdvertiser> advertiser, Options options)
    : queue_("app.quintar.server"),
      advertiser_(std::move(advertiser)),
      options_(withScheduler(std::move(options))),
      roster_(options_.strangerLimits) {}

HostServer::~HostServer() {
    retry_.cancel();
    strangerTimer_.cancel();
    if (advertiser_) advertiser_->withdraw();
}

void HostServer::setAdvertisement(MacAdvertisement advertisement) {
    queue_.async([self = shared_from_this(), advertisement = std::move(advertisement)]() mutable {
        self->advertisement_ = std::move(advertisement);
        self->start(true);
    });
}

void HostServer::updateAdvertisement(MacAdvertisement advertisement) {
    queue_.async([self = shared_from_this(), advertisement = std::move(advertisement)]() mutable {
        self->advertisement_ = std::move(advertisement);
        self->publishAdvertisement();
    });
}

void HostServer::accept(std::shared_ptr<FramedConnection> framed) {
    queue_.async([self = shared_from_this(), framed = std::move(framed)]() mutable {
        // The relay hides where its viewers are: together they count as one address.
        const auto address = StrangerAddress::relayed();
        const Uuid id = self->nextStrangerID();
        if (!self->admit(id, address)) {
            framed->close();
            return;
        }
        self->beginHandshake(id, std::move(framed), address);
        self->armStrangerTimer();
    });
}

std::vector<std::shared_ptr<FramedConnection>> HostServer::stopOnQueue() {
    VESTREL_ASSERT_ON(queue_);
    std::vector<std::shared_ptr<FramedConnection>> closing;
    stopped_ = true;
    retry_.cancel();
    strangerTimer_.cancel();
    cancelListener();
    if (advertiser_) advertiser_->withdraw();
    for (auto& [id, weak] : strangers_) {
        if (auto framed = weak.lock()) closing.push_back(std::move(framed));
    }
    for (auto& [id, running] : handshakes_) closing.push_back(running.second);
    strangers_.clear();
    if (silent_) silent_->closeAll();
    return closing;
}

void HostServer::stop(std::function<void()> done) {
    queue_.async([self = shared_from_this(), done = std::move(done)] {
        auto closing = self->stopOnQueue();
        if (closing.empty()) {
            if (done) done();
            return;
        }
        // A connection's handler (and with it its handshake) goes with the
        // close job; a job posted after it runs once that is done.
        auto left = std::make_shared<std::atomic<std::size_t>>(closing.size());
        for (auto& framed : closing) {
            framed->close();
            framed->queue().async([left, done] {
                if (--*left == 0 && done) done();
            });
        }
    });
}

void HostServer::stopAndWait() {
    std::vector<std::shared_ptr<FramedConnection>> closing;
    queue_.sync([&] { closing = stopOnQueue(); });
    // A connection's handler (and with it its handshake) goes with the close job.
    for (auto& framed : closing) framed->close();
    for (auto& framed : closing) framed->queue().sync([] {});
}

std::size_t HostServer::runningHandshakes() const {
    std::size_t count = 0;
    queue_.sync([&] { count = handshakes_.size(); });
    return count;
}

std::size_t HostServer::strangers() const {
    std::size_t count = 0;
    queue_.sync([&] { count = strangers_.size() + (silent_ ? silent_->size() : 0); });
    return count;
}

void HostServer::cancelListener() {
    if (!listener_) return;
    listener_->cancelled = true;
    for (auto& acceptor : listener_->acceptors) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    listener_.reset();
}

void HostServer::start(bool preferFixedPort) {
    VESTREL_ASSERT_ON(queue_);
    retry_.cancel();
    cancelListener();
    if (!advertisement_ || stopped_) return;

    auto listener = std::make_shared<Listener>();
    listener->preferFixedPort = preferFixedPort;
    boost::system::error_code error;
    tcp::acceptor v4(queue_.executor());
    v4.open(tcp::v4(), error);
    if (error) {
        hostLog().error("Can't open a listening socket: {}", error.message());
        if (onState) onState(Failed{"Couldn't open a network port."});
        return;
    }
    listener->acceptors.push_back(std::move(v4));
    tcp::acceptor v6(queue_.executor());
    v6.open(tcp::v6(), error);
    if (!error) listener->acceptors.push_back(std::move(v6));  // else this system has no IPv6

    listener_ = listener;
    if (onState) onState(Starting{});
    queue_.async([self = shared_from_this(), listener] { self->bindAndListen(listener); });
}

void HostServer::bindAndListen(const std::shared_ptr<Listener>& listener) {
    if (listener->cancelled) return;
    boost::system::error_code error;
    std::uint16_t port = listener->preferFixedPort ? options_.preferredPort : 0;
    auto& v4 = listener->acceptors[0];
    v4.set_option(tcp::acceptor::reuse_address(true), error);
    v4.bind(tcp::endpoint(asio::ip::address_v4::any(), port), error);
    if (!error) v4.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        listenerFailed(listener, error.message());
        return;
    }
    port = v4.local_endpoint(error).port();
    if (listener->acceptors.size() > 1) {
        auto& v6 = listener->acceptors[1];
        boost::system::error_code v6Error;
        v6.set_option(asio::ip::v6_only(true), v6Error);
        v6.set_option(tcp::acceptor::reuse_address(true), v6Error);
        v6.bind(tcp::endpoint(asio::ip::address_v6::any(), port), v6Error);
        if (!v6Error) v6.listen(asio::socket_base::max_listen_connections, v6Error);
        if (v6Error == asio::error::address_in_use) {
            listenerFailed(listener, v6Error.message());
            return;
        }
        if (v6Error) {
            // No IPv6 address to listen on: IPv4 alone serves.
            hostLog().info("Listening on IPv4 only: {}", v6Error.message());
            v6.close(v6Error);
            listener->acceptors.pop_back();
        }
    }
    listener->port = port;
    for (auto& acceptor : listener->acceptors) {
        // Connections are taken until none is waiting: that must never block.
        boost::system::error_code ignored;
        acceptor.non_blocking(true, ignored);
    }
    if (loggedPort_ != port) {
        loggedPort_ = port;
        if (listener->preferFixedPort) {
            hostLog().info("Listening for viewers on port {}", port);
        } else {
            hostLog().info("Port {} is taken; listening for viewers on port {} instead", options_.preferredPort, port);
        }
    }
    for (std::size_t i = 0; i < listener->acceptors.size(); ++i) acceptNext(listener, i);
    publishAdvertisement();
    if (onState) onState(Ready{port});
}

void HostServer::listenerFailed(const std::shared_ptr<Listener>& listener, const std::string& description) {
    hostLog().error("Listener failed: {}", description);
    bool wasFixed = listener->preferFixedPort;
    cancelListener();
    if (advertiser_) advertiser_->withdraw();
    if (wasFixed) {
        start(false);  // the fixed port is taken: any port will do
        return;
    }
    if (onState) onState(Failed{description});
    retry_ = options_.scheduler->after(queue_, options_.retryDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->start(true);
    });
}

void HostServer::acceptNext(const std::shared_ptr<Listener>& listener, std::size_t index) {
    auto& acceptor = listener->acceptors[index];
    acceptor.async_wait(tcp::acceptor::wait_read, [weak = weak_from_this(), listener,
                                                   index](boost::system::error_code error) {
        auto self = weak.lock();
        if (!self || listener->cancelled || error == asio::error::operation_aborted) return;
        if (!error) error = self->takeWaitingConnections(*listener, index);
        if (error) {
            // Out of descriptors and the like: wait a moment rather than spin.
            hostLog().warn("Accepting a connection failed: {}", error.message());
            self->options_.scheduler->after(self->queue_, std::chrono::milliseconds(100), [weak, listener, index] {
                if (auto again = weak.lock(); again && !listener->cancelled) again->acceptNext(listener, index);
            });
            return;
        }
        self->acceptNext(listener, index);
    });
}

boost::system::error_code HostServer::takeWaitingConnections(Listener& listener, std::size_t index) {
    VESTREL_ASSERT_ON(queue_);
    // Everything waiting is taken in one turn, so that when one device floods
    // the port a viewer's connection behind the flood is reached at once and
    // the accept queue never overflows (which would drop the viewer's connect).
    struct Arrival {
        int fd;
        StrangerAddress address;
    };
    std::vector<Arrival> arrivals;
    boost::system::error_code failure;
    auto& acceptor = listener.acceptors[index];
    while (arrivals.size() < acceptBatch) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            arrivals.push_back({fd, strangerAddressOf(peer)});
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;  // one gone before it was taken
        if (errno != EAGAIN && errno != EWOULDBLOCK) failure.assign(errno, boost::system::system_category());
        break;
    }
    // A connection followed in this batch by a full share of newer ones from
    // its address would be pushed out by them at once, unless it has said
    // hello already: it is closed without being set up.
    std::map<StrangerAddress, std::size_t> newer;
    for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it) {
        auto& count = newer[it->address];
        if (count >= options_.strangerLimits.perAddress && !helloWaitsIn(it->fd)) {
            ::close(it->fd);
            it->fd = -1;
        } else {
            ++count;
        }
    }
    // The rest wait as bare sockets until they speak: most of a flood never
    // does, and is pushed out by its own newer connections before it costs more.
    auto& silent = silentSockets();
    for (const auto& arrival : arrivals) {
        if (arrival.fd < 0) continue;
        const Uuid id = nextStrangerID();
        if (!admit(id, arrival.address)) {
            ::close(arrival.fd);
            continue;
        }
        if (!silent.add(id, arrival.fd)) roster_.remove(id);
    }
    // Those whose first bytes are here already (a viewer sends its hello at
    // once) begin their handshakes in this turn.
    wakeSilentStrangers();
    armStrangerTimer();
    return failure;
}

bool HostServer::admit(const Uuid& id, const StrangerAddress& address) {
    VESTREL_ASSERT_ON(queue_);
    if (!policy || stopped_) return false;
    const auto readFirst = [this](const Uuid& candidate) { readArrived(candidate); };
    for (const auto& evicted : roster_.admit(id, address, options_.scheduler->monotonicNow(), readFirst)) {
        if (evicted == id) return false;  // no room, and none can be made
        closeStranger(evicted);
    }
    return true;
}

Uuid HostServer::nextStrangerID() {
    VESTREL_ASSERT_ON(queue_);
    // Only this server's tables are keyed by it: a count is unique enough, and
    // costs no call for randomness per connection.
    Uuid::Bytes bytes{};
    auto count = ++strangersCounted_;
    for (std::size_t i = 0; i < sizeof count; ++i, count >>= 8) bytes[bytes.size() - 1 - i] = static_cast<std::uint8_t>(count);
    return Uuid(bytes);
}

SilentSockets& HostServer::silentSockets() {
    VESTREL_ASSERT_ON(queue_);
    if (!silent_) {
        silent_ = std::make_unique<SilentSockets>(queue_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->wakeSilentStrangers();
        });
    }
    return *silent_;
}

void HostServer::wakeSilentStrangers() {
    VESTREL_ASSERT_ON(queue_);
    if (!silent_ || silent_->size() == 0) return;
    auto woken = silent_->takeWoken();
    for (const auto& id : woken.gone) roster_.remove(id);
    for (const auto& [id, fd] : woken.speaking) beginSpeaking(id, fd);
    if (!woken.gone.empty() || !woken.speaking.empty()) armStrangerTimer();
}

void HostServer::beginSpeaking(const Uuid& id, int fd) {
    VESTREL_ASSERT_ON(queue_);
    const auto address = roster_.addressOf(id);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    boost::system::error_code error;
    tcp::socket socket(queue_.executor());
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error.assign(errno, boost::system::system_category());
    } else {
        socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, error);
    }
    if (!address || error) {
        if (!socket.is_open()) ::close(fd);
        roster_.remove(id);
        return;
    }
    if (auto applied = FramedConnection::parameters().applyTo(socket); !applied) {
        hostLog().warn("Couldn't set the socket options of a viewer connection: {}", applied.error().message);
    }
    beginHandshake(id, FramedConnection::stream(std::move(socket), "viewer"), *address);
}

bool HostServer::helloWaitsIn(int fd) {
    VESTREL_ASSERT_ON(queue_);
    peeked_.resize(unreadHelloMostBytes);
    const auto count = ::recv(fd, peeked_.data(), peeked_.size(), MSG_PEEK | MSG_DONTWAIT);
    return count > 0 && beginsWithCompleteHello(std::span(peeked_).first(static_cast<std::size_t>(count)));
}

void HostServer::readArrived(const Uuid& id) {
    VESTREL_ASSERT_ON(queue_);
    if (silent_ && silent_->holds(id)) {
        // Nothing of it has been read: a complete hello waiting counts as
        // answered, and its handshake begins now.
        peeked_.resize(unreadHelloMostBytes);
        const auto count = silent_->peek(id, peeked_);
        if (!beginsWithCompleteHello(std::span(peeked_).first(count))) return;
        roster_.answered(id);
        if (auto fd = silent_->take(id)) beginSpeaking(id, *fd);
        return;
    }
    auto running = handshakes_.find(id);
    if (running == handshakes_.end()) return;  // its handshake is over: nothing it sends counts any more
    // The connection reads what its socket holds and the handshake handles
    // it, in a turn of their own queue; a relayed one has been handed what
    // its session received by then.
    // Copies, not a structured binding: clang 14 can't capture one in a lambda.
    const auto driver = running->second.first;
    const auto framed = running->second.second;
    std::optional<HandshakeDriver::Standing> standing;
    framed->queue().sync([&] {
        framed->readArrived();
        standing = driver->standing();
    });
    if (!standing) return;  // quitting: nothing runs any more
    switch (*standing) {
        case HandshakeDriver::Standing::unproven:
            break;
        case HandshakeDriver::Standing::answered:
            roster_.answered(id);
            break;
        case HandshakeDriver::Standing::waitingForOwner:
            roster_.waitingForOwner(id, true, options_.scheduler->monotonicNow());
            break;
        case HandshakeDriver::Standing::channel:
        case HandshakeDriver::Standing::closed:
            // No stranger any more; the handshake's own report follows.
            roster_.remove(id);
            break;
    }
}

void HostServer::beginHandshake(const Uuid& id, std::shared_ptr<FramedConnection> framed,
                                const StrangerAddress& address) {
    VESTREL_ASSERT_ON(queue_);
    strangers_.emplace(id, framed);
    auto driver = std::make_shared<HandshakeDriver>(framed, *policy);
    handshakes_.emplace(id, std::make_pair(driver, framed));
    driver->onProgress = [weak = weak_from_this(), id](HandshakeDriver::Progress progress) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([self, id, progress] { self->strangerProgress(id, progress); });
    };
    driver->mayAskOwner = [weak = weak_from_this(), address](std::function<void(bool)> answer) {
        auto self = weak.lock();
        if (!self) return;  // the server is gone, and the connection with it
        self->queue_.async([self, address, answer = std::move(answer)] { answer(self->mayAskOwner(address)); });
    };
    driver->start([weak = weak_from_this(), id](HandshakeDriver::Result result) {
        if (auto self = weak.lock()) self->handshakeFinished(id, std::move(result));
    });
}

void HostServer::handshakeFinished(const Uuid& id, HandshakeDriver::Result result) {
    // On the connection's queue: the table is the server queue's, so hand the removal over.
    const bool becameChannel = std::holds_alternative<HandshakeDriver::Secure>(result);
    queue_.async([self = shared_from_this(), id, becameChannel] { self->forgetHandshake(id, becameChannel); });
    if (auto* secure = std::get_if<HandshakeDriver::Secure>(&result)) {
        if (onChannel) onChannel(std::move(secure->channel));
    } else if (auto* paired = std::get_if<HandshakeDriver::Paired>(&result)) {
        if (onPaired) onPaired(paired->device);
    }
}

bool HostServer::mayAskOwner(const StrangerAddress& address) {
    VESTREL_ASSERT_ON(queue_);
    if (pairingRequests_.mayAsk(address, options_.scheduler->monotonicNow())) return true;
    hostLog().debug("Refused a pairing request from {}: it asked again too soon", address.description());
    return false;
}

void HostServer::forgetHandshake(const Uuid& id, bool becameChannel) {
    VESTREL_ASSERT_ON(queue_);
    handshakes_.erase(id);
    if (becameChannel) {
        // A channel is no stranger: it is the session's to end.
        strangers_.erase(id);
        roster_.remove(id);
    } else {
        // Finished without a channel: the device closes it, or the quiet limit does.
        roster_.handshakeEnded(id);
    }
    armStrangerTimer();
}

void HostServer::strangerProgress(const Uuid& id, HandshakeDriver::Progress progress) {
    VESTREL_ASSERT_ON(queue_);
    const auto now = options_.scheduler->monotonicNow();
    switch (progress) {
        case HandshakeDriver::Progress::heard:
            roster_.heard(id, now);
            break;
        case HandshakeDriver::Progress::answered:
            roster_.answered(id);
            break;
        case HandshakeDriver::Progress::waitingForOwner:
            roster_.waitingForOwner(id, true, now);
            break;
        case HandshakeDriver::Progress::ownerAnswered:
            roster_.waitingForOwner(id, false, now);
            break;
        case HandshakeDriver::Progress::closed:
            roster_.remove(id);
            strangers_.erase(id);
            break;
    }
    armStrangerTimer();
}

void HostServer::closeStranger(const Uuid& id) {
    VESTREL_ASSERT_ON(queue_);
    roster_.remove(id);
    if (silent_ && silent_->close(id)) return;
    auto it = strangers_.find(id);
    if (it == strangers_.end()) return;
    if (auto framed = it->second.lock()) framed->close();
    strangers_.erase(it);
}

void HostServer::closeOverdueStrangers() {
    VESTREL_ASSERT_ON(queue_);
    strangerTimerDue_.reset();
    const auto overdue = roster_.overdue(options_.scheduler->monotonicNow());
    if (!overdue.empty()) hostLog().info("Closing {} connection(s) that didn't finish their handshake in time", overdue.size());
    for (const auto& id : overdue) closeStranger(id);
    armStrangerTimer();
}

void HostServer::armStrangerTimer() {
    VESTREL_ASSERT_ON(queue_);
    const auto due = roster_.nextDeadline();
    if (due == strangerTimerDue_) return;
    // A timer that fires before the earliest deadline only finds nothing to
    // close and arms again: kept, so a stream of newcomers pushing out the
    // oldest doesn't re-arm it for each of them.
    if (due && strangerTimerDue_ && *strangerTimerDue_ < *due && !stopped_) return;
    strangerTimer_.cancel();
    strangerTimerDue_ = due;
    if (!due || stopped_) return;
    const auto delay = std::max(Duration::zero(), *due - options_.scheduler->monotonicNow());
    strangerTimer_ = options_.scheduler->after(queue_, delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeOverdueStrangers();
    });
}

void HostServer::publishAdvertisement() {
    if (!advertiser_ || !advertisement_ || !listener_ || listener_->port == 0) return;
    advertiser_->publish(advertisement_->service(listener_->port));
}

}  // namespace vestrel
