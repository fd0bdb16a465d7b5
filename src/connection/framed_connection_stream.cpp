// Stream mode: frames back to back on a TCP byte stream.

#include <array>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "connection/framed_connection.hpp"
#include "connection/guarded_call.hpp"
#include "platform/log.hpp"
#include "connection/byte_reader.hpp"

namespace vestrel {

namespace asio = boost::asio;

namespace {

// Frames gathered into one write; enough to amortise the system call for small
// frames without holding completions back for long.
constexpr std::size_t maxFramesPerWrite = 64;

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
        }
        if (error) hostLog().error("Couldn't take over a viewer socket: {}", error.message());
    }
    return connection;
}

void FramedConnection::startTransport(const Stream&) {
    // An accepted socket is connected already: ready at once.
    deliver(Ready{});
    if (!closed_) readHeader();
}

void FramedConnection::readHeader() {
    asio::async_read(*socket_, asio::buffer(header_),
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                         guardedCall(self->queue_, "socket completion", [&] {
                             if (self->closed_) return;
                             if (error) return self->onReadError(error);
                             const auto length = *ByteReader(self->header_).readUInt32();
                             if (self->acceptLength(length)) self->readBody(length);
                         });
                     });
}

void FramedConnection::readBody(std::uint32_t length) {
    // The kind byte and the payload land in one read; the payload buffer is
    // the one delivered, so it is filled once and never copied.
    payload_.resize(length - 1);
    std::array<asio::mutable_buffer, 2> buffers{asio::buffer(&kindByte_, 1), asio::buffer(payload_)};
    asio::async_read(*socket_, buffers,
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                         guardedCall(self->queue_, "socket completion", [&] {
                             if (self->closed_) return;
                             if (error) return self->onReadError(error);
                             self->deliverFrame(self->kindByte_, std::exchange(self->payload_, {}));
                             if (!self->closed_) self->readHeader();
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
