/*
 * Runs a WebSocket relay on a loopback port for tests, with one thread running the io_context
 * behind its sockets. A connection passes through optional TLS, the HTTP upgrade and a first text
 * message, the hello; its path then files it as a session or as the host. knock() tells the host
 * of a session, waits for that session's socket and can open a TCP port for a viewer, whose bytes
 * then pass to and from the session. Test threads post socket work to the relay thread and wait
 * for it, while a mutex and condition variable guard the records that tests read.
 */
#include "support/test_relay.hpp"

#include <algorithm>
#include <condition_variable>
#include <array>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vestrel::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// One accepted relay WebSocket; everything runs on the relay's one thread.
class Socket : public std::enable_shared_from_this<Socket> {
public:
    virtual ~Socket() = default;
    std::function<void(bool text, std::string bytes)> onMessage;
    std::function<void()> onEnd;
    std::function<void()> onPing;  // a WebSocket ping arrived (and is answered)

    void send(bool text, std::string bytes) {
        const std::size_t length = bytes.size();
        send(text, std::move(bytes), length);
    }
    // Sends the first `length` bytes; the buffer is kept for takeSpare() after.
    void send(bool text, std::string bytes, std::size_t length) {
        writes_.push_back({text, std::move(bytes), length});
        // Beast allows one write at a time on a stream, so the front of the queue is the message
        // being written. A message pushed onto an empty queue makes the size 1 and starts at once;
        // one pushed behind it makes the size 2 and waits for the completion handler.
        if (writes_.size() == 1) writeNext();
    }
    // A buffer of at least `size` bytes that a finished write left, or an empty one.
    std::string takeSpare(std::size_t size) {
        auto it = std::find_if(spare_.begin(), spare_.end(), [&](const std::string& bytes) { return bytes.size() >= size; });
        if (it == spare_.end()) return {};
        std::string bytes = std::move(*it);
        spare_.erase(it);
        return bytes;
    }
    // See Chunking::frameBytes; applies to messages written from now on.
    std::size_t frameBytes = 0;
    virtual void close(bool closeMessage) = 0;
    // Drops the TCP connection with a reset instead of an orderly end.
    virtual void reset() = 0;

protected:
    virtual void asyncWrite(bool text, asio::const_buffer bytes, std::function<void(error_code)> done) = 0;
    void writeNext() {
        if (writes_.empty()) return;
        const Outgoing& next = writes_.front();
        // The pending write holds the socket: its handler may run after the
        // relay dropped its last reference (an aborted write at shutdown).
        asyncWrite(next.text, asio::buffer(next.bytes.data(), next.length), [self = shared_from_this()](error_code ec) {
            // Reading the viewer into a spare buffer saves allocating and
            // copying each chunk the relay forwards.
            auto& written = self->writes_.front().bytes;
            // The string is moved out before pop_front() destroys its entry, so its storage
            // survives for takeSpare(). Buffers below 64 KiB aren't kept, and once four are
            // waiting a finished one is freed.
            if (written.size() >= spareLeast && self->spare_.size() < maxSpares) self->spare_.push_back(std::move(written));
            self->writes_.pop_front();
            // An error ends the chain here instead of starting another write on a failed stream.
            if (!ec) self->writeNext();
        });
    }
    // Runs onEnd at most once. A close or reset from this side leads here too, because the pending
    // read then completes with an error.
    void ended() {
        if (ended_) return;
        ended_ = true;
        if (onEnd) onEnd();
    }
    struct Outgoing {
        bool text;
        std::string bytes;
        std::size_t length;
    };
    static constexpr std::size_t maxSpares = 4;
    static constexpr std::size_t spareLeast = 64 * 1024;
    // A deque, because push_back() leaves references to its elements valid: the write in progress
    // points into the front element's bytes while more messages are queued.
    std::deque<Outgoing> writes_;
    std::vector<std::string> spare_;
    bool ended_ = false;
};

template <class Stream>
class SocketOf final : public Socket {
public:
    explicit SocketOf(Stream stream) : ws_(std::move(stream)) {}

    void accept(http::request<http::string_body> request, std::function<void(std::shared_ptr<Socket>)> opened) {
        // Raises Beast's default limit of 16 MiB for an incoming message to 64 MiB; a message over
        // the limit fails the read and ends the socket.
        ws_.read_message_max(64u << 20);
        // The stream owns the callback and the socket owns the stream.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping && onPing) onPing();
        });
        auto self = std::static_pointer_cast<SocketOf>(shared_from_this());
        ws_.async_accept(request, [self, opened](error_code ec) {
            if (ec) return;
            // The callback installs onMessage, so it must run before the first read or the hello
            // could arrive with nobody to take it.
            opened(self);
            self->read();
        });
    }

    // With closeMessage the peer gets a WebSocket close frame with the normal code; without it the
    // TCP socket is closed with no close frame, as when a relay vanishes.
    void close(bool closeMessage) override {
        auto self = shared_from_this();
        if (closeMessage) {
            ws_.async_close(websocket::close_code::normal, [self](error_code) {});
        } else {
            error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        }
    }

    void reset() override {
        error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // Linger on with a zero timeout makes close() discard unsent data and send a reset, so the
        // peer sees a connection error instead of an end of stream.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }

private:
    void read() {
        auto self = std::static_pointer_cast<SocketOf>(shared_from_this());
        ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
            if (ec) return self->ended();
            std::string bytes = beast::buffers_to_string(self->buffer_.cdata());
            // async_read appends to the buffer, so it must be emptied between messages: after
            // "abc" and then "de", the second callback would otherwise get "abcde". The bytes were
            // copied out just before.
            self->buffer_.consume(self->buffer_.size());
            if (self->onMessage) self->onMessage(self->ws_.got_text(), std::move(bytes));
            self->read();
        });
    }
    void asyncWrite(bool text, asio::const_buffer bytes, std::function<void(error_code)> done) override {
        ws_.text(text);
        // Unless a test asks for pieces, each message leaves as one frame, as
        // a relay forwarding the viewer's bytes sends it.
        ws_.auto_fragment(frameBytes > 0);
        // Beast rejects a write buffer under 8 bytes, hence the floor: frameBytes of 3 becomes 8.
        // With frameBytes of 1000, a message of 2500 bytes leaves as frames of 1000, 1000 and 500.
        if (frameBytes > 0) ws_.write_buffer_bytes(std::max<std::size_t>(8, frameBytes));
        ws_.async_write(bytes, [done](error_code ec, std::size_t) { done(ec); });
    }

    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
};

using PlainSocket = SocketOf<beast::tcp_stream>;
using TlsSocket = SocketOf<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

struct TestRelay::Impl {
    struct SessionState {
        RecordedSocket recorded;
        bool opened = false;
        std::shared_ptr<Socket> socket;
        std::shared_ptr<tcp::acceptor> viewerAcceptor;
        std::shared_ptr<tcp::socket> viewer;
        // Holds what the host sends before a viewer has connected; the accept handler in
        // listenForViewer() writes it out first.
        std::string pendingToViewer;
        std::deque<std::string> writesToViewer;  // one write at a time keeps the bytes in order
        std::string merged;
        std::vector<std::size_t> sizesFromHost;
    };

    asio::io_context io{1};  // run by the relay's one thread
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::thread thread;

    // Test threads take this mutex to read the records below. Sessions are added on the relay
    // thread with it held, so work posted to that thread can look them up without it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedSocket> hosts;
    std::vector<std::string> hostMessages;
    std::shared_ptr<Socket> host;
    std::map<std::string, std::shared_ptr<SessionState>> sessions;
    Chunking chunking;
    int pings = 0;
    bool paused = false;

    void run(const TestRelayOptions& options) {
        // An empty certificatePem leaves tls unset, and handshake() and baseLink() then choose the
        // plain variant.
        if (!options.certificatePem.empty()) {
            tls.emplace(asio::ssl::context::tls_server);
            tls->use_certificate_chain(asio::buffer(options.certificatePem));
            tls->use_private_key(asio::buffer(options.privateKeyPem), asio::ssl::context::pem);
        }
        // Port 0 lets the system pick a free port, so relays running side by side don't collide;
        // port() reads the choice back.
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        // io.run() returns when it has no work, so an accept must be pending before the thread
        // starts. acceptNext() then renews itself and keeps the loop alive.
        acceptNext();
        thread = std::thread([this] { io.run(); });
    }

    // Runs f on the relay thread and waits until it has finished, which is what lets callers
    // capture locals by reference. Calling it from the relay thread would wait for itself, and
    // while the relay is paused it blocks until resume(). If f takes the mutex, the caller must
    // not hold it.
    template <typename F>
    void onRelayThread(F f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    void acceptNext() {
        acceptor.async_accept([self = this](error_code ec, tcp::socket socket) {
            // Closing the acceptor completes the pending accept with an error, which ends the
            // accept loop here.
            if (ec) return;
            socket.set_option(tcp::no_delay(true), ec);
            self->handshake(std::move(socket));
            self->acceptNext();
        });
    }

    void handshake(tcp::socket socket) {
        if (tls) {
            auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
            // The handler shares ownership of the stream to keep it alive during the handshake,
            // then moves it on. After a failed handshake the last reference goes and the
            // connection closes with it.
            stream->async_handshake(asio::ssl::stream_base::server, [self = this, stream](error_code ec) {
                if (ec) return;
                self->readRequest<TlsSocket>(std::move(*stream));
            });
        } else {
            readRequest<PlainSocket>(beast::tcp_stream(std::move(socket)));
        }
    }

    template <class SocketType, class Stream>
    void readRequest(Stream stream) {
        // async_read refers to the stream, buffer and request until its handler runs, so the
        // handler holds all three.
        auto held = std::make_shared<Stream>(std::move(stream));
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        http::async_read(*held, *buffer, *request, [self = this, held, buffer, request](error_code ec, std::size_t) {
            if (ec) return;
            auto socket = std::make_shared<SocketType>(std::move(*held));
            RecordedSocket recorded;
            recorded.target = std::string(request->target());
            if (auto it = request->find(http::field::authorization); it != request->end()) {
                recorded.authorization = std::string(it->value());
            }
            // The upgrade request was read by hand so that its target and Authorization header
            // could be recorded; accept() answers that same request instead of reading another.
            socket->accept(*request, [self, recorded](std::shared_ptr<Socket> opened) { self->opened(opened, recorded); });
        });
    }

    // The first text message is the hello; what follows depends on the role in the path.
    void opened(const std::shared_ptr<Socket>& socket, RecordedSocket recorded) {
        // Shared, so that copies of the std::function agree on whether the hello has come.
        auto helloSeen = std::make_shared<bool>(false);
        // The socket owns this callback, so a strong reference would form a cycle and the socket
        // would never be freed. lock() succeeds inside the callback, because the read handler
        // calling it holds the socket.
        std::weak_ptr<Socket> weak = socket;
        socket->onMessage = [self = this, weak, recorded, helloSeen](bool text, std::string bytes) mutable {
            if (!*helloSeen) {
                if (!text) return;  // a binary message before the hello is ignored
                *helloSeen = true;
                // With exceptions off, a hello that isn't valid JSON becomes a discarded value,
                // and the socket is registered all the same.
                recorded.hello = nlohmann::json::parse(bytes, nullptr, false);
                self->registerSocket(weak.lock(), recorded);
                return;
            }
            self->message(recorded, text, std::move(bytes));
        };
        socket->onEnd = [self = this, recorded] { self->socketEnded(recorded); };
        socket->onPing = [self = this] {
            std::lock_guard lock(self->mutex);
            ++self->pings;
            self->changed.notify_all();
        };
    }

    // Returns the session named by a path, or nullopt, which callers treat as a host connection.
    // "/v1/session/r1/s7" splits into "", "v1", "session", "r1" and "s7" and gives "s7"; one more
    // slash at its end makes six parts and gives nullopt.
    static std::optional<std::string> sessionName(const std::string& target) {
        auto parts = std::vector<std::string>();
        std::size_t start = 0;
        // The <= lets an empty last part count: "/v1/session/r1/" still has five parts and gives
        // an empty name. The last part moves start to size() + 1, which ends the loop.
        while (start <= target.size()) {
            auto slash = target.find('/', start);
            if (slash == std::string::npos) slash = target.size();
            parts.push_back(target.substr(start, slash - start));
            start = slash + 1;
        }
        // "", "v1", "session", room, session
        if (parts.size() == 5 && parts[1] == "v1" && parts[2] == "session") return parts[4];
        return std::nullopt;
    }

    void registerSocket(const std::shared_ptr<Socket>& socket, const RecordedSocket& recorded) {
        std::lock_guard lock(mutex);
        if (auto name = sessionName(recorded.target)) {
            // A second socket under the same name replaces the socket and its record but keeps the
            // rest of the state, such as the viewer and the sizes received.
            auto& state = sessions[*name];
            if (!state) state = std::make_shared<SessionState>();
            state->recorded = recorded;
            state->socket = socket;
            state->opened = true;
        } else {
            // hosts gains an entry for each host connection, which waitForHost() counts, while
            // host points to the newest one, where notices go.
            hosts.push_back(recorded);
            host = socket;
        }
        changed.notify_all();
    }

    void message(const RecordedSocket& recorded, bool text, std::string bytes) {
        auto name = sessionName(recorded.target);
        std::unique_lock lock(mutex);
        if (!name) {
            if (text) hostMessages.push_back(bytes);
            changed.notify_all();
            return;
        }
        auto it = sessions.find(*name);
        if (it == sessions.end() || text) return;
        auto state = it->second;
        state->sizesFromHost.push_back(bytes.size());
        // Forwarding touches state that belongs to the relay thread, so the lock isn't needed
        // beyond this point.
        lock.unlock();
        toViewer(state, bytes);
    }

    void toViewer(const std::shared_ptr<SessionState>& state, const std::string& bytes) {
        if (!state->viewer) {
            state->pendingToViewer += bytes;
            return;
        }
        state->writesToViewer.push_back(bytes);
        if (state->writesToViewer.size() == 1) writeToViewer(state);
    }

    void writeToViewer(const std::shared_ptr<SessionState>& state) {
        asio::async_write(*state->viewer, asio::buffer(state->writesToViewer.front()),
                          [self = this, state](error_code ec, std::size_t) {
                              state->writesToViewer.pop_front();
                              if (!ec && !state->writesToViewer.empty()) self->writeToViewer(state);
                          });
    }

    void socketEnded(const RecordedSocket& recorded) {
        auto name = sessionName(recorded.target);
        std::lock_guard lock(mutex);
        if (name) {
            if (auto it = sessions.find(*name); it != sessions.end() && it->second->viewer) {
                error_code ignored;
                // Shutting down instead of closing lets bytes already handed to the system go out
                // before the viewer sees the end of the stream. The pending read in readViewer()
                // then completes with an error and stops that loop.
                it->second->viewer->shutdown(tcp::socket::shutdown_both, ignored);
            }
        }
        changed.notify_all();
    }

    void listenForViewer(const std::shared_ptr<SessionState>& state) {
        // This constructor binds and listens, so knock() can read the port straight away. One
        // accept follows, so a session gets a single viewer.
        state->viewerAcceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        state->viewerAcceptor->async_accept([self = this, state](error_code ec, tcp::socket socket) {
            if (ec) return;
            socket.set_option(tcp::no_delay(true));
            state->viewer = std::make_shared<tcp::socket>(std::move(socket));
            if (!state->pendingToViewer.empty()) {
                auto pending = std::exchange(state->pendingToViewer, {});
                // The viewer must be set before this call, or toViewer() would put the bytes back
                // into pendingToViewer.
                self->toViewer(state, pending);
            }
            self->readViewer(state);
        });
    }

    static constexpr std::size_t viewerReadSize = 256 * 1024;

    void readViewer(const std::shared_ptr<SessionState>& state) {
        auto buffer = std::make_unique<std::string>(state->socket ? state->socket->takeSpare(viewerReadSize) : std::string());
        // resize() fills new bytes with zeros, a cost that a large enough spare avoids.
        if (buffer->size() < viewerReadSize) buffer->resize(viewerReadSize);
        // Taken before the call, because the lambda's capture empties the pointer and the order of
        // evaluating arguments is unspecified. The string stays in place on the heap when the
        // handler is moved, so the address holds.
        const auto into = asio::buffer(buffer->data(), viewerReadSize);
        state->viewer->async_read_some(into, [self = this, state, buffer = std::move(buffer)](error_code ec, std::size_t n) mutable {
            if (ec) {
                // The viewer's end of stream is passed on to the host as an orderly WebSocket
                // close.
                if (state->socket) state->socket->close(true);
                return;
            }
            self->fromViewer(state, std::move(*buffer), n);
            self->readViewer(state);
        });
    }

    // The first `length` bytes of `bytes` came from the viewer.
    void fromViewer(const std::shared_ptr<SessionState>& state, std::string bytes, std::size_t length) {
        Chunking how;
        {
            std::lock_guard lock(mutex);
            how = chunking;
        }
        // Merging takes precedence over the other settings: the bytes pile up until flushMerged()
        // sends them.
        if (how.merge) {
            state->merged.append(bytes.data(), length);
            return;
        }
        state->socket->frameBytes = how.frameBytes;
        // A maxMessage of 0 means no limit. The whole buffer moves into the queue with its used
        // length, so its full size comes back as a spare.
        if (how.maxMessage == 0 || how.maxMessage >= length) return state->socket->send(false, std::move(bytes), length);
        // With maxMessage of 1000, a read of 2500 bytes becomes three messages of 1000, 1000 and
        // 500 bytes, each copied out of the buffer.
        for (std::size_t at = 0; at < length; at += how.maxMessage) {
            state->socket->send(false, bytes.substr(at, std::min(how.maxMessage, length - at)));
        }
    }
};

TestRelay::TestRelay(TestRelayOptions options) : impl_(std::make_shared<Impl>()) { impl_->run(options); }

TestRelay::~TestRelay() {
    // A paused relay thread couldn't run the closing work posted next, and this destructor would
    // wait forever.
    resume();
    impl_->onRelayThread([this] {
        error_code ignored;
        impl_->acceptor.close(ignored);
        // Sockets hold callbacks into the relay: drop them before it goes.
        if (impl_->host) impl_->host->close(false);
        impl_->host.reset();
        for (auto& [name, state] : impl_->sessions) {
            if (state->socket) state->socket->close(false);
            if (state->viewer) state->viewer->close(ignored);
            if (state->viewerAcceptor) state->viewerAcceptor->close(ignored);
        }
        impl_->sessions.clear();
    });
    // stop() makes run() return even if handlers remain, and the thread must be joined before its
    // std::thread is destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t TestRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestRelay::baseLink() const {
    return (impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port());
}

std::optional<RecordedSocket> TestRelay::waitForHost(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, timeout, [&] { return static_cast<int>(impl_->hosts.size()) >= n; })) {
        return std::nullopt;
    }
    // n counts from 1: waiting for 2 returns hosts[1], the second connection, even if more have
    // come since.
    return impl_->hosts[n - 1];
}

int TestRelay::hostConnections() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->hosts.size());
}

void TestRelay::sendToHost(const nlohmann::json& notice) {
    impl_->onRelayThread([&] {
        // Without a host the notice is dropped, so a test should call waitForHost() first.
        if (impl_->host) impl_->host->send(true, notice.dump());
    });
}

void TestRelay::closeHost(bool closeMessage) {
    impl_->onRelayThread([&] {
        if (impl_->host) impl_->host->close(closeMessage);
    });
}

void TestRelay::resetHost() {
    impl_->onRelayThread([&] {
        if (impl_->host) impl_->host->reset();
    });
}

void TestRelay::resetSession(const std::string& name) {
    impl_->onRelayThread([&] {
        if (auto it = impl_->sessions.find(name); it != impl_->sessions.end() && it->second->socket) {
            it->second->socket->reset();
        }
    });
}

std::vector<std::string> TestRelay::hostMessages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->hostMessages;
}

int TestRelay::pingsReceived() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pings;
}

void TestRelay::pause() {
    {
        std::lock_guard lock(impl_->mutex);
        // A second pause would queue another blocking handler behind the first, and the wait for
        // its promise would hang.
        if (impl_->paused) return;
        impl_->paused = true;
    }
    auto stopped = std::make_shared<std::promise<void>>();
    asio::post(impl_->io, [impl = impl_, stopped] {
        stopped->set_value();
        std::unique_lock lock(impl->mutex);
        // Waiting releases the mutex, so tests can still read the records while the relay stands
        // still. If resume() gets in before this wait, the predicate already holds and no wakeup
        // is lost.
        impl->changed.wait(lock, [&] { return !impl->paused; });
    });
    // Once this returns, the relay thread is inside the blocking handler and handles no socket
    // events until resume().
    stopped->get_future().wait();
}

void TestRelay::resume() {
    std::lock_guard lock(impl_->mutex);
    impl_->paused = false;
    impl_->changed.notify_all();
}

std::optional<TestRelay::Session> TestRelay::knock(const std::string& name, std::chrono::milliseconds timeout,
                                                   bool attach) {
    sendToHost({{"type", "incoming"}, {"session", name}});
    std::shared_ptr<Impl::SessionState> state;
    {
        std::unique_lock lock(impl_->mutex);
        // The session's socket appears after the host has reacted to the notice and sent its
        // hello. A name that was opened before satisfies this at once, so waiting for a new socket
        // takes a new name.
        bool opened = impl_->changed.wait_for(lock, timeout, [&] {
            auto it = impl_->sessions.find(name);
            return it != impl_->sessions.end() && it->second->opened;
        });
        if (!opened) return std::nullopt;
        state = impl_->sessions[name];
    }
    Session session{state->recorded, 0};
    if (attach) {
        impl_->onRelayThread([&] {
            // The viewer's port is listening before the host hears "attached"; anything the host
            // sends before the viewer connects is held. Without attach, viewerPort stays 0.
            impl_->listenForViewer(state);
            session.viewerPort = state->viewerAcceptor->local_endpoint().port();
            state->socket->send(true, R"({"type":"attached"})");
        });
    }
    return session;
}

void TestRelay::sendToSession(const std::string& name, const nlohmann::json& notice) {
    impl_->onRelayThread([&] {
        if (auto it = impl_->sessions.find(name); it != impl_->sessions.end() && it->second->socket) {
            it->second->socket->send(true, notice.dump());
        }
    });
}

void TestRelay::sendBinaryToSession(const std::string& name, std::vector<std::uint8_t> bytes) {
    impl_->onRelayThread([&] {
        if (auto it = impl_->sessions.find(name); it != impl_->sessions.end() && it->second->socket) {
            std::lock_guard lock(impl_->mutex);
            // frameBytes applies here, but maxMessage and merge don't: the bytes go out as one
            // message.
            it->second->socket->frameBytes = impl_->chunking.frameBytes;
            it->second->socket->send(false, std::string(bytes.begin(), bytes.end()));
        }
    });
}

void TestRelay::closeSession(const std::string& name) {
    impl_->onRelayThread([&] {
        if (auto it = impl_->sessions.find(name); it != impl_->sessions.end() && it->second->socket) {
            it->second->socket->close(true);
        }
    });
}

void TestRelay::setChunking(Chunking chunking) {
    std::lock_guard lock(impl_->mutex);
    impl_->chunking = chunking;
}

void TestRelay::flushMerged(const std::string& name) {
    impl_->onRelayThread([&] {
        if (auto it = impl_->sessions.find(name); it != impl_->sessions.end() && it->second->socket) {
            // Sends everything collected as one message, whatever maxMessage says, and leaves the
            // store empty for the next round. merged is used on the relay thread alone, so it
            // needs no lock.
            auto merged = std::exchange(it->second->merged, {});
            if (!merged.empty()) it->second->socket->send(false, std::move(merged));
        }
    });
}

// Gives the sizes of whole binary messages in arrival order, not of frames; an unknown name gives
// an empty list.
std::vector<std::size_t> TestRelay::messageSizesFromHost(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->sessions.find(name);
    return it == impl_->sessions.end() ? std::vector<std::size_t>{} : it->second->sizesFromHost;
}

// --- certificates ---

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext() stores a copy, at the end of the list for -1, so the extension is still ours
    // to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate signs itself and becomes an authority; with one it becomes a
// server certificate signed by issuerKey.
CertPtr newCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    CertPtr cert(X509_new(), X509_free);
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour ago, so a clock slightly behind still accepts the certificate, and
    // ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // TLS clients match the host they dialled against these names, so both the name and the
        // loopback address are listed.
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last, because the signature covers the fields and extensions set above.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // data points into memory owned by the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

}  // namespace

// Makes a fresh authority and a server certificate signed by it at each call. The authority's
// private key is dropped on return; a client trusts the server by trusting the authority's
// certificate.
TestCertificates TestCertificates::make() {
    auto authorityKey = newKey();
    auto authority = newCertificate("Vestrel Test Authority", authorityKey.get(), nullptr, nullptr, 1);
    auto serverKey = newKey();
    auto server = newCertificate("localhost", serverKey.get(), authority.get(), authorityKey.get(), 2);
    return TestCertificates{pemOf(authority.get()), pemOf(server.get()), pemOf(serverKey.get())};
}

}  // namespace vestrel::testing
