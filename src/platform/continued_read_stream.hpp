#pragma once
// ContinuedReadStream: a TCP socket for the WebSocket client whose reads run
// on as continuations of the work that started them. A read that finds bytes
// waiting completes on the same worker thread right after the current job,
// instead of waking another worker for it: a message arrives in a chain of
// reads (the frame header, then the payload), and a hand-off between threads
// per read cost more than the reading itself. Writes are left as they are.
//
// Included by websocket_client.cpp only (it pulls in Asio and Beast).

#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vestrel {

// Wraps a read's completion handler: the same handler, marked as a continuation.
template <class Handler>
struct ContinuedHandler {
    Handler handler;

    template <class... Args>
    void operator()(Args&&... args) {
        std::move(handler)(std::forward<Args>(args)...);
    }

    friend bool asio_handler_is_continuation(ContinuedHandler*) { return true; }
};

class ContinuedReadStream {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using lowest_layer_type = socket_type::lowest_layer_type;  // for the TLS layer on top

    template <class Executor>
    explicit ContinuedReadStream(const Executor& executor) : socket_(executor) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& socket() { return socket_; }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        socket_.async_read_some(buffers, ContinuedHandler<std::decay_t<Handler>>{std::forward<Handler>(handler)});
    }

    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        socket_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    socket_type socket_;
};

// What the WebSocket's timeouts call to drop the connection.
inline void beast_close_socket(ContinuedReadStream& stream) { stream.close(); }

// Closing the WebSocket ends the TCP connection as Beast does for a plain socket.
inline void teardown(boost::beast::role_type role, ContinuedReadStream& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.socket(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, ContinuedReadStream& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

}  // namespace vestrel

namespace boost::asio {

// The wrapped handler keeps the executor, allocator and cancellation slot of its own.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct associator<Associator, vestrel::ContinuedHandler<Handler>, DefaultCandidate> {
    using type = typename Associator<Handler, DefaultCandidate>::type;
    static type get(const vestrel::ContinuedHandler<Handler>& h, const DefaultCandidate& c = DefaultCandidate()) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

}  // namespace boost::asio
