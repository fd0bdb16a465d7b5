#include "platform/websocket_client.hpp"

#include "platform/continued_read_stream.hpp"
#include "platform/socket_send_gauge.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/tcp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"

namespace vestrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto connectTimeout = std::chrono::seconds(10);
// The room a read is always given, so that a relay's message of frame bytes
// arrives in one or two reads. After a message that grew the receive buffer
// past keptReceiveSize, the buffer is given back.
constexpr std::size_t leastReceiveRoom = 256 * 1024;
constexpr std::size_t keptReceiveSize = 1024 * 1024;

// TCP options of a relay socket: no delay, and keep-alive probes after 15 s of
// silence, every 5 s, giving up after 3.
void applyRelaySocketOptions(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    using Idle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    using Interval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
    using Count = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
    socket.set_option(Idle(15), ignored);
    socket.set_option(Interval(5), ignored);
    socket.set_option(Count(3), ignored);
}

// Only an orderly end of the TCP stream; a reset or a TLS stream cut off
// without its close_notify is a failure with a description of its own.
bool isEndOfStream(const error_code& ec) {
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream;
}

constexpr const char* closedDescription = "The connection to the relay is closed.";

// "60 s", or "500 ms" for a time that isn't whole seconds.
std::string durationText(std::chrono::milliseconds time) {
    if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
    return std::to_string(time.count()) + " ms";
}

std::string hostHeader(const WebSocketEndpoint& endpoint) {
    std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    bool defaultPort = (endpoint.tls && endpoint.port == "443") || (!endpoint.tls && endpoint.port == "80");
    return defaultPort ? host : host + ":" + endpoint.port;
}

using PlainStream = websocket::stream<ContinuedReadStream>;
using TlsStream = websocket::stream<beast::ssl_stream<ContinuedReadStream>>;

// Lives on the owner's queue: its state is touched only by jobs on that
// queue's strand (start and cancel post themselves over; sends must be made
// there, as the interface says).
template <class Stream>
class Client final : public WebSocketClient, public std::enable_shared_from_this<Client<Stream>> {
public:
    Client(const SerialQueue& queue, WebSocketEndpoint endpoint, WebSocketOptions options,
           std::shared_ptr<asio::ssl::context> tls)
        : strand_(queue.executor()),
          endpoint_(std::move(endpoint)),
          options_(std::move(options)),
          tls_(std::move(tls)),
          resolver_(strand_),
          connectTimer_(strand_),
          ws_(makeStream()) {}

    void start(Handler handler) override {
        asio::dispatch(strand_, [self = this->shared_from_this(), handler = std::move(handler)]() mutable {
            VESTREL_ASSERT_ON(*self);
            self->handler_ = std::move(handler);
            self->resolve();
        });
    }

    void sendText(std::string text, Completion completion) override {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        enqueue(true, std::move(bytes), std::move(completion));
    }

    void sendBinary(std::vector<std::uint8_t> bytes, Completion completion) override {
        enqueue(false, std::move(bytes), std::move(completion));
    }

    void cancel() override {
        asio::dispatch(strand_, [self = this->shared_from_this()] {
            VESTREL_ASSERT_ON(*self);
            if (self->cancelled_) return;
            self->cancelled_ = true;
            self->handler_ = nullptr;
            self->resolver_.cancel();
            self->connectTimer_.cancel();
            error_code ignored;
            self->sendGauge_.detach();
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(self->ws_).close();
            self->failPendingWrites();
        });
    }

    std::int64_t unsentBytes() const override { return sendGauge_.unsentBytes(); }

    void pauseReading() override {
        VESTREL_ASSERT_ON(*this);
        readPaused_ = true;
        // The stream counts a pause as the relay's silence, as it sees nothing
        // arrive while no read runs: no idle time-out until reading goes on.
        if (open_) setIdleTimeout(websocket::stream_base::none());
        watchWhilePaused();
    }

    void resumeReading() override {
        VESTREL_ASSERT_ON(*this);
        if (!readPaused_) return;
        readPaused_ = false;
        // The next read arms the idle time-out again from now.
        if (open_) setIdleTimeout(options_.idleTimeout);
        if (open_ && !reading_) read();
    }

    // True while the caller runs on the owner's queue (for VESTREL_ASSERT_ON).
    bool isCurrent() const { return strand_.running_in_this_thread(); }

private:
    Stream makeStream() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            return Stream(strand_, *tls_);
        } else {
            return Stream(strand_);
        }
    }

    void resolve() {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_) return;
        resolver_.async_resolve(endpoint_.host, endpoint_.port,
                                [self = this->shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                                    if (ec) return self->fail(ec);
                                    self->connect(results);
                                });
    }

    void connect(const tcp::resolver::results_type& results) {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_) return;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // Connecting and the TLS handshake give up after a while; the
        // WebSocket handshake has the socket's own timeout.
        connectTimer_.expires_after(connectTimeout);
        connectTimer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec || self->finished_ || self->cancelled_) return;
            self->connectTimedOut_ = true;
            error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
        asio::async_connect(socket, results, [self = this->shared_from_this()](error_code ec, const tcp::endpoint&) {
            if (ec) return self->fail(ec);
            applyRelaySocketOptions(beast::get_lowest_layer(self->ws_).socket());
            self->sendGauge_.attach(beast::get_lowest_layer(self->ws_).socket().native_handle());
            self->secure();
        });
    }

    void secure() {
        VESTREL_ASSERT_ON(*this);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            auto& ssl = ws_.next_layer();
            // SNI, then a chain check that also requires the certificate to name this host.
            if (!SSL_set_tlsext_host_name(ssl.native_handle(), endpoint_.host.c_str())) {
                return fail(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
            }
            ssl.set_verify_mode(asio::ssl::verify_peer);
            ssl.set_verify_callback(asio::ssl::host_name_verification(endpoint_.host));
            ssl.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](error_code ec) {
                if (ec) return self->fail(ec);
                self->upgrade();
            });
        } else {
            upgrade();
        }
    }

    void upgrade() {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_) return;
        connectTimer_.cancel();
        // The stream pings after half the idle time with nothing read, and
        // closes itself when nothing arrived in the half after the ping.
        setIdleTimeout(options_.idleTimeout);
        ws_.read_message_max(options_.maxMessageSize);
        ws_.auto_fragment(false);
        ws_.set_option(websocket::stream_base::decorator([auth = options_.authorization](websocket::request_type& req) {
            req.set(beast::http::field::user_agent, "Vestrel Host");
            if (auth) req.set(beast::http::field::authorization, *auth);
        }));
        ws_.async_handshake(hostHeader(endpoint_), endpoint_.target, [self = this->shared_from_this()](error_code ec) {
            if (ec) return self->fail(ec);
            self->open_ = true;
            self->report(WebSocketEvent{WebSocketEvent::Open{}});
            self->read();
            self->writeNext();
        });
    }

    // Reads what has arrived of the current message straight into the
    // receive buffer, as much as the buffer has room for in one go, and
    // reports the message once it is whole.
    void read() {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_ || finished_ || readPaused_) return;
        reading_ = true;
        const auto room = std::max(leastReceiveRoom, buffer_.capacity() - buffer_.size());
        ws_.async_read_some(buffer_.prepare(room), [self = this->shared_from_this()](error_code ec, std::size_t count) {
            self->reading_ = false;
            if (ec) {
                if (ec == websocket::error::closed) return self->finish(WebSocketEvent{WebSocketEvent::Ended{true}});
                if (isEndOfStream(ec)) return self->finish(WebSocketEvent{WebSocketEvent::Ended{false}});
                if (self->endedBySilence(ec)) return self->wentSilent();
                return self->fail(self->writeFailure_ ? self->writeFailure_ : ec);
            }
            self->buffer_.commit(count);
            if (self->ws_.is_message_done()) self->reportMessage();
            self->read();
        });
    }

    // While reads wait, an error or hang-up on the TCP socket still ends the
    // connection: the wait for one is armed again until reading resumes.
    void setIdleTimeout(std::chrono::steady_clock::duration idle) {
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.idle_timeout = idle;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
    }

    void watchWhilePaused() {
        VESTREL_ASSERT_ON(*this);
        if (watching_ || cancelled_ || finished_) return;
        watching_ = true;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.async_wait(tcp::socket::wait_error, [self = this->shared_from_this()](error_code ec) {
            self->watching_ = false;
            if (self->cancelled_ || self->finished_ || ec == asio::error::operation_aborted) return;
            if (ec) return self->fail(ec);
            if (!self->readPaused_) return;
            self->watchWhilePaused();
        });
        // An error that came before the wait was armed; looked at in a turn
        // of its own, as the caller may be in the middle of a message.
        asio::post(strand_, [self = this->shared_from_this()] {
            if (self->readPaused_ && !self->cancelled_ && !self->finished_) self->failOnSocketError();
        });
    }

    void failOnSocketError() {
        auto& socket = beast::get_lowest_layer(ws_).socket();
        pollfd polled{socket.native_handle(), 0, 0};
        if (::poll(&polled, 1, 0) <= 0 || (polled.revents & (POLLERR | POLLHUP)) == 0) return;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size);
        fail(error_code(error != 0 ? error : ECONNRESET, boost::system::system_category()));
    }

    void reportMessage() {
        VESTREL_ASSERT_ON(*this);
        const auto data = buffer_.cdata();
        const std::span<const std::uint8_t> message(static_cast<const std::uint8_t*>(data.data()), data.size());
        if (ws_.got_text()) {
            report(WebSocketEvent{WebSocketEvent::Text{std::string(message.begin(), message.end())}});
        } else {
            report(WebSocketEvent{WebSocketEvent::Binary{message}});
        }
        buffer_.consume(buffer_.size());
        if (buffer_.capacity() > keptReceiveSize) buffer_.shrink_to_fit();
    }

    struct Pending {
        bool text;
        std::vector<std::uint8_t> bytes;
        Completion completion;
    };

    void enqueue(bool text, std::vector<std::uint8_t> bytes, Completion completion) {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_ || finished_) {
            if (completion) completion(endDescription_);
            return;
        }
        writes_.push_back(Pending{text, std::move(bytes), std::move(completion)});
        if (writes_.size() == 1 && open_) writeNext();
    }

    void writeNext() {
        VESTREL_ASSERT_ON(*this);
        if (writes_.empty() || writing_ || cancelled_ || finished_) return;
        writing_ = true;
        auto& next = writes_.front();
        ws_.text(next.text);
        ws_.async_write(asio::buffer(next.bytes), [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec && !self->endedBySilence(ec) && ec != asio::error::operation_aborted) self->writeFailure_ = ec;
            if (self->writes_.empty()) return;  // failed and drained meanwhile
            auto done = std::move(self->writes_.front());
            self->writes_.pop_front();
            std::optional<std::string> failure;
            if (ec) failure = self->silent_ ? self->silentDescription() : ec.message();
            if (done.completion) done.completion(failure);
            if (ec) return;
            self->writeNext();
        });
    }

    void failPendingWrites() {
        VESTREL_ASSERT_ON(*this);
        auto pending = std::move(writes_);
        writes_.clear();
        if (writing_ && !pending.empty()) {
            // The write in flight completes on its own (with an error) and finds the queue empty.
            auto inFlight = std::move(pending.front());
            pending.pop_front();
            if (inFlight.completion) inFlight.completion(endDescription_);
        }
        for (auto& write : pending) {
            if (write.completion) write.completion(endDescription_);
        }
    }

    // Whether a read or write failed because the stream timed out for
    // silence. The stream hands its timeout to the first operation that
    // completes after it closed the socket (a write, the read or its own
    // ping); the others see the socket aborted, which nothing but the timeout
    // does while the socket is open on our side and no write failed.
    bool endedBySilence(const error_code& ec) {
        VESTREL_ASSERT_ON(*this);
        const bool aborted = ec == asio::error::operation_aborted && !cancelled_ && !finished_ && !writeFailure_;
        if (ec == beast::error::timeout || aborted) noteSilence();
        return silent_;
    }

    // Logged where it is first seen: a write that sees it first may lead the
    // owner to cancel the socket before the read reports it.
    void noteSilence() {
        VESTREL_ASSERT_ON(*this);
        if (silent_) return;
        silent_ = true;
        hostLog().warn("The relay at {}:{} answered nothing, not even a ping, within {}; that connection is closed",
                       endpoint_.host, endpoint_.port, durationText(options_.idleTimeout));
    }

    std::string silentDescription() const {
        return "The relay answered nothing, not even a ping, within " + durationText(options_.idleTimeout);
    }

    void wentSilent() {
        VESTREL_ASSERT_ON(*this);
        if (finished_ || cancelled_) return;
        finish(WebSocketEvent{WebSocketEvent::Failed{silentDescription(), true}});
    }

    void fail(const error_code& ec) {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_ && ec == asio::error::operation_aborted) return;
        // A connection closed for taking too long reports the wait, not the abort it caused.
        const auto why = connectTimedOut_ ? error_code(beast::error::timeout) : ec;
        finish(WebSocketEvent{WebSocketEvent::Failed{why.message()}});
    }

    void finish(WebSocketEvent event) {
        VESTREL_ASSERT_ON(*this);
        if (finished_) return;
        finished_ = true;
        if (auto* failed = std::get_if<WebSocketEvent::Failed>(&event.value)) endDescription_ = failed->description;
        report(std::move(event));
        handler_ = nullptr;
        connectTimer_.cancel();
        failPendingWrites();
        error_code ignored;
        sendGauge_.detach();
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    void report(WebSocketEvent event) {
        VESTREL_ASSERT_ON(*this);
        if (cancelled_) return;
        if (handler_) {
            auto handler = handler_;  // the handler may replace or clear itself
            handler(std::move(event));
        }
    }

    QueueStrand strand_;
    WebSocketEndpoint endpoint_;
    WebSocketOptions options_;
    std::shared_ptr<asio::ssl::context> tls_;
    tcp::resolver resolver_;
    asio::steady_timer connectTimer_;
    bool connectTimedOut_ = false;
    Stream ws_;
    beast::flat_buffer buffer_;  // the current message's bytes so far
    Handler handler_;
    std::deque<Pending> writes_;
    std::string endDescription_ = closedDescription;  // why sends fail once the socket is over
    bool open_ = false;
    bool writing_ = false;
    bool reading_ = false;
    bool readPaused_ = false;
    bool watching_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool silent_ = false;       // the stream timed out: nothing arrived for the idle time
    error_code writeFailure_;   // why a write failed, which the read then sees as an abort
    SocketSendGauge sendGauge_;
};

std::shared_ptr<asio::ssl::context> makeTlsContext(const WebSocketOptions& options, std::string& problem) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) problem = "Can't load the system's trusted certificates: " + ec.message();
    if (options.extraTrustedAuthorities) {
        context->load_verify_file(*options.extraTrustedAuthorities, ec);
        if (ec) problem = "Can't load the trusted certificates in " + *options.extraTrustedAuthorities + ": " + ec.message();
    }
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

// A client that can't even be set up reports its failure once started.
class FailedClient final : public WebSocketClient {
public:
    FailedClient(const SerialQueue& queue, std::string problem) : strand_(queue.executor()), problem_(std::move(problem)) {}
    void start(Handler handler) override {
        asio::post(strand_, [handler = std::move(handler), problem = problem_] {
            handler(WebSocketEvent{WebSocketEvent::Failed{problem}});
        });
    }
    void sendText(std::string, Completion completion) override {
        if (completion) completion(problem_);
    }
    void sendBinary(std::vector<std::uint8_t>, Completion completion) override {
        if (completion) completion(problem_);
    }
    void cancel() override {}

private:
    QueueStrand strand_;
    std::string problem_;
};

}  // namespace

std::shared_ptr<WebSocketClient> WebSocketClient::create(const SerialQueue& queue, WebSocketEndpoint endpoint,
                                                         WebSocketOptions options) {
    if (!endpoint.tls) return std::make_shared<Client<PlainStream>>(queue, std::move(endpoint), std::move(options), nullptr);
    std::string problem;
    auto context = makeTlsContext(options, problem);
    if (!problem.empty()) return std::make_shared<FailedClient>(queue, problem);
    return std::make_shared<Client<TlsStream>>(queue, std::move(endpoint), std::move(options), std::move(context));
}

}  // namespace vestrel
