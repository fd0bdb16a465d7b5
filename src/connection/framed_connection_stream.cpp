// Stream mode: frames back to back on a TCP byte stream.

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "connection/framed_connection.hpp"
#include "connection/guarded_call.hpp"
#include "base/log.hpp"

namespace vestrel {

namespace asio = boost::asio;

namespace {

// Frames gathered into one write; enough to amortise the system call for small
// frames without holding completions back for long.
constexpr std::size_t maxFramesPerWrite = 64;
// Frames delivered in one turn on the queue before other work gets its turn.
constexpr std::size_t maxFramesPerTurn = 256;

}  // namespace

std::shared_ptr<FramedConnection> FramedConnection::stream(asio::ip::tcp::socket socket, const std::string& label) {
    std::shared_ptr<FramedConnection> connection(new FramedConnection(label, Stream{}));
    auto& own = connection->socket_.emplace(connection->queue_.executor());
    if (socket.is_open()) {
        // Move the descriptor onto this connection's queue so every completion runs there.
        boost::system::error_code error;
        const auto protocol = socket.local_endpoint(error).protocol();
        if (!error) {
            const auto handle = socket.release(error);
            if (!error) own.assign(protocol, handle, error);
            if (!error) connection->sendGauge_.attach(own.native_handle());
        }
        if (error) hostLog().error("Couldn't take over a viewer socket: {}", error.message());
    }
    return connection;
}

void FramedConnection::startTransport(const Stream&) {
    // An accepted socket is connected already: ready at once.
    deliver(Ready{});
    // Reads are tried at once and only wait when nothing is there, which saves
    // a trip through the worker pool per read while frames keep coming.
    boost::system::error_code error;
    socket_->non_blocking(true, error);
    if (error) return closeOnce(error.message());
    if (!closed_) readFrames();
}

void FramedConnection::readFrames() {
    for (;;) {
        switch (deliverDecoded(maxFramesPerTurn)) {
            case Decoded::closed:
                return;
            case Decoded::turnUsed:
                // A busy peer must not keep this queue to itself: read on after whatever else is waiting.
                asio::post(queue_.executor(), [self = shared_from_this()] {
                    guardedCall(self->queue_, "socket completion", [&] { self->readFrames(); });
                });
                return;
            case Decoded::needMore:
                break;
        }
        // As much as the socket holds, up to the decoder's chunk; a large
        // payload's bytes land in the payload itself.
        const auto space = decoder_.prepare();
        boost::system::error_code error;
        const auto count = socket_->read_some(asio::buffer(space.data(), space.size()), error);
        decoder_.commit(error ? 0 : count);
        if (error == asio::error::would_block || error == asio::error::try_again) return waitReadable();
        if (error) return onReadError(error);
    }
}

void FramedConnection::waitReadable() {
    socket_->async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const boost::system::error_code& error) {
        guardedCall(self->queue_, "socket completion", [&] {
            if (self->closed_) return;
            if (error) return self->onReadError(error);
            self->readFrames();
        });
    });
}

void FramedConnection::onReadError(const boost::system::error_code& error) {
    // The peer ending its side, even in the middle of a frame, is an ordinary end.
    if (error == asio::error::eof) return closeOnce(std::nullopt);
    closeOnce(error.message());
}

void FramedConnection::writeTransport(const Stream&) {
    std::vector<asio::const_buffer> buffers;
    while (!queued_.empty() && writing_.size() < maxFramesPerWrite) {
        writing_.push_back(std::move(queued_.front()));
        queued_.pop_front();
        buffers.push_back(asio::buffer(writing_.back().bytes));
    }
    asio::async_write(*socket_, buffers,
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t written) {
                          guardedCall(self->queue_, "socket completion", [&] { self->finishBatch(error, written); });
                      });
}

void FramedConnection::cancelTransport(const Stream&) {
    boost::system::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
}

}  // namespace vestrel
