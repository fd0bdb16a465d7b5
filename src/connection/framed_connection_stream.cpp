// Stream mode: frames back to back on a TCP byte stream.

#include <array>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "connection/framed_connection.hpp"
#include "connection/guarded_call.hpp"
#include "base/log.hpp"
#include "connection/byte_reader.hpp"

namespace vestrel {

namespace asio = boost::asio;

namespace {

// Frames gathered into one write; enough to amortise the system call for small
// frames without holding completions back for long.
constexpr std::size_t maxFramesPerWrite = 64;
// Frames read in one turn on the queue before other work gets its turn.
constexpr std::size_t maxFramesPerTurn = 32;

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

// The bytes still missing from the part being read: the 4-byte header, or the
// kind byte and payload of the frame it announced. Never more, so nothing
// beyond the frame is taken from the socket.
std::array<asio::mutable_buffer, 2> FramedConnection::missingBytes() {
    if (!inBody_) return {asio::buffer(header_ + partRead_, sizeof header_ - partRead_), asio::mutable_buffer()};
    if (partRead_ == 0) return {asio::buffer(&kindByte_, 1), asio::buffer(payload_)};
    return {asio::buffer(payload_.data() + (partRead_ - 1), payload_.size() - (partRead_ - 1)), asio::mutable_buffer()};
}

void FramedConnection::readFrames() {
    for (std::size_t delivered = 0; delivered < maxFramesPerTurn;) {
        if (closed_) return;
        boost::system::error_code error;
        const auto count = socket_->read_some(missingBytes(), error);
        if (error == asio::error::would_block || error == asio::error::try_again) return waitReadable();
        if (error) return onReadError(error);
        partRead_ += count;
        if (!inBody_) {
            if (partRead_ < sizeof header_) continue;
            const auto length = *ByteReader(header_).readUInt32();
            partRead_ = 0;
            if (!acceptLength(length)) return;
            payload_.resize(length - 1);
            inBody_ = true;
        } else if (partRead_ == payload_.size() + 1) {
            inBody_ = false;
            partRead_ = 0;
            deliverFrame(kindByte_, std::exchange(payload_, {}));
            ++delivered;
        }
    }
    // A busy peer must not keep this queue to itself: read on after whatever else is waiting.
    asio::post(queue_.executor(), [self = shared_from_this()] {
        guardedCall(self->queue_, "socket completion", [&] { self->readFrames(); });
    });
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
