// Stream mode: frames back to back on a TCP byte stream.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "connection/framed_connection.hpp"
#include "connection/guarded_call.hpp"
#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"

namespace vestrel {

namespace asio = boost::asio;

namespace {

// Frames delivered in one turn on the queue before other work gets its turn.
constexpr std::size_t maxFramesPerTurn = 256;
// A payload at least this large is written straight from the sender's bytes
// when nothing waits ahead of it: a system call of its own costs less than
// copying it. Smaller frames of one burst are gathered into one write.
constexpr std::size_t directWriteLeast = 8 * 1024;
// Small frames waiting to be written share chunks of this size.
constexpr std::size_t chunkSize = 64 * 1024;
// Drained chunks kept for the next burst.
constexpr std::size_t maxSpareChunks = 2;
// Pieces gathered into one write.
constexpr std::size_t maxWriteBuffers = 64;

}  // namespace

std::shared_ptr<FramedConnection> FramedConnection::stream(asio::ip::tcp::socket socket, const std::string& label) {
    std::shared_ptr<FramedConnection> connection(new FramedConnection(label, Stream{}));
    connection->socket_ = std::make_unique<TcpSocket>(connection->queue_.executor());
    auto& own = *connection->socket_;
    if (socket.is_open()) {
        // Move the descriptor onto this connection's queue so every completion runs there.
        boost::system::error_code error;
        const auto protocol = socket.local_endpoint(error).protocol();
        if (!error) {
            const auto handle = socket.release(error);
            if (!error) own.assign(protocol, handle, error);
            if (!error) connection->sendGauge_.attach(own.native_handle());
            // Reads and writes are tried at once and only wait when the socket
            // can't take or give anything, even before start (a frame may be
            // sent first).
            if (!error) own.non_blocking(true, error);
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
    if (closed_) return;
    {
        std::lock_guard lock(descriptorLock_);
        descriptor_ = socket_->native_handle();
    }
    watchForReset();
    if (closedOnReset()) return;
    readFrames();
}

void FramedConnection::watchForReset() {
    socket_->async_wait(asio::socket_base::wait_error, [self = shared_from_this()](const boost::system::error_code& error) {
        guardedCall(self->queue_, "socket completion", [&] {
            if (self->closed_ || error == asio::error::operation_aborted) return;
            if (error) return self->onReadError(error);
            // Armed again before looking, so an error in between still wakes it.
            self->watchForReset();
            self->closedOnReset();
        });
    });
}

bool FramedConnection::socketReportsReset(int descriptor) {
    pollfd polled{descriptor, 0, 0};
    return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLERR | POLLHUP)) != 0;
}

bool FramedConnection::closedOnReset() {
    if (!socketReportsReset(socket_->native_handle())) return false;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket_->native_handle(), SOL_SOCKET, SO_ERROR, &error, &size);
    const auto code = error != 0 ? error : ECONNRESET;
    closeOnce(boost::system::error_code(code, boost::system::system_category()).message());
    return true;
}

void FramedConnection::readFrames() {
    for (;;) {
        const auto decoded = deliverDecoded(maxFramesPerTurn);
        if (decoded == Decoded::closed) return;
        if (decoded == Decoded::turnUsed) {
            // A busy peer must not keep this queue to itself: read on after whatever else is waiting.
            asio::post(queue_.executor(), [self = shared_from_this()] {
                guardedCall(self->queue_, "socket completion", [&] { self->readFrames(); });
            });
            return;
        }
        // Over the budget only the frame already begun is read on, exactly
        // to its end; then reading waits until what was handed on is done.
        const bool over = decoded == Decoded::held || budget_->overLimit();
        const std::size_t missing = over ? decoder_.bytesToFinishFrame() : 0;
        if (over && missing == 0) {
            if (pauseReading()) return;
            continue;
        }
        // As much as the socket holds, up to the decoder's chunk; a large
        // payload's bytes land in the payload itself.
        boost::system::error_code error;
        // Bytes already waiting in the socket have arrived: a large payload may be sized for them at once.
        const std::size_t waiting = decoder_.readsIntoPayload() ? socket_->available(error) : 0;
        auto space = decoder_.prepare(error ? 0 : waiting);
        if (over) space = space.first(std::min(space.size(), missing));
        const auto count = socket_->read_some(asio::buffer(space.data(), space.size()), error);
        decoder_.commit(error ? 0 : count);
        if (error == asio::error::would_block || error == asio::error::try_again) return waitReadable();
        if (error) return onReadError(error);
    }
}

void FramedConnection::waitReadable() {
    if (waitingReadable_) return;  // a read outside the wait (readArrived) found the socket empty again
    waitingReadable_ = true;
    socket_->async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const boost::system::error_code& error) {
        guardedCall(self->queue_, "socket completion", [&] {
            self->waitingReadable_ = false;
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

void FramedConnection::sendOnStream(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                                    Completion completion) {
    unwritten_.push_back(OutgoingFrame{header.size() + payload.size(), std::move(completion)});
    if (waitingWritable_ || payload.size() < directWriteLeast) {
        appendOutgoing(header);
        appendOutgoing(payload);
        // Written when writable again, or with the rest of this burst in a later turn.
        if (!waitingWritable_) scheduleStreamFlush();
        return;
    }
    writeStream(header, payload);
    scheduleStreamFlush();  // reports the completion in a later turn
}

void FramedConnection::appendOutgoing(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() >= directWriteLeast) {
        outgoing_.emplace_back(bytes.begin(), bytes.end());
        return;
    }
    if (outgoing_.empty() || outgoing_.back().capacity() != chunkSize ||
        outgoing_.back().size() + bytes.size() > chunkSize) {
        if (spareChunks_.empty()) {
            outgoing_.emplace_back().reserve(chunkSize);
        } else {
            outgoing_.push_back(std::move(spareChunks_.back()));
            spareChunks_.pop_back();
        }
    }
    outgoing_.back().insert(outgoing_.back().end(), bytes.begin(), bytes.end());
}

void FramedConnection::dropWrittenOutgoing(std::size_t count) {
    while (count > 0) {
        auto& front = outgoing_.front();
        const std::size_t take = std::min(count, front.size() - outgoingStart_);
        outgoingStart_ += take;
        count -= take;
        if (outgoingStart_ < front.size()) break;
        if (front.capacity() == chunkSize && spareChunks_.size() < maxSpareChunks) {
            front.clear();
            spareChunks_.push_back(std::move(front));
        }
        outgoing_.pop_front();
        outgoingStart_ = 0;
    }
}

void FramedConnection::writeStream(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) {
    // The frame's own bytes follow what waits ahead of them, once all of that fits in one write.
    std::size_t frameWritten = 0;
    const std::span<const std::uint8_t> frameParts[] = {header, payload};
    boost::system::error_code error;
    for (;;) {
        writeBuffers_.clear();
        std::size_t offered = 0;
        for (const auto& chunk : outgoing_) {
            if (writeBuffers_.size() == maxWriteBuffers) break;
            const std::size_t from = writeBuffers_.empty() ? outgoingStart_ : 0;
            writeBuffers_.push_back(asio::buffer(chunk.data() + from, chunk.size() - from));
            offered += chunk.size() - from;
        }
        const std::size_t outgoingOffered = offered;
        if (writeBuffers_.size() == outgoing_.size()) {
            std::size_t skip = frameWritten;
            for (const auto part : frameParts) {
                const std::size_t from = std::min(skip, part.size());
                skip -= from;
                if (from < part.size()) writeBuffers_.push_back(asio::buffer(part.data() + from, part.size() - from));
                offered += part.size() - from;
            }
        }
        if (offered == 0) break;
        const auto count = socket_->write_some(writeBuffers_, error);
        if (error) break;
        noteWritten(count);
        const std::size_t ofOutgoing = std::min(count, outgoingOffered);
        dropWrittenOutgoing(ofOutgoing);
        frameWritten += count - ofOutgoing;
    }
    writeBuffers_.clear();

    // Keep what the socket didn't take of this frame, behind what waits already.
    for (const auto part : frameParts) {
        const std::size_t from = std::min(frameWritten, part.size());
        frameWritten -= from;
        appendOutgoing(part.subspan(from));
    }

    if (error == asio::error::would_block || error == asio::error::try_again) return waitWritable();
    if (error) failWrites(error);
}

void FramedConnection::failWrites(const boost::system::error_code& error) {
    // Frames wholly written before the error still count as sent; each
    // sender learns its frame's fate before the connection reports closing.
    reportWritten();
    failUnwritten();
    closeOnce(error.message());
}

void FramedConnection::noteWritten(std::size_t count) {
    while (count > 0) {
        auto& front = unwritten_.front();
        const std::size_t take = std::min(count, front.size - frontWritten_);
        frontWritten_ += take;
        count -= take;
        if (frontWritten_ == front.size) {
            written_.push_back(std::move(front));
            unwritten_.pop_front();
            frontWritten_ = 0;
        }
    }
}

void FramedConnection::scheduleStreamFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    asio::post(queue_.executor(), [self = shared_from_this()] {
        guardedCall(self->queue_, "socket completion", [&] { self->flushStream(); });
    });
}

void FramedConnection::flushStream() {
    flushScheduled_ = false;
    if (closed_) return;
    if (!waitingWritable_ && !outgoing_.empty()) writeStream({}, {});
    reportWritten();
}

void FramedConnection::waitWritable() {
    waitingWritable_ = true;
    socket_->async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const boost::system::error_code& error) {
        guardedCall(self->queue_, "socket completion", [&] {
            self->waitingWritable_ = false;
            if (self->closed_) return;
            if (error) return self->failWrites(error);
            self->writeStream({}, {});
            self->reportWritten();
        });
    });
}

void FramedConnection::reportWritten() {
    auto done = std::exchange(written_, {});
    for (auto& frame : done) {
        adjustInFlight(-static_cast<std::int64_t>(frame.size));
        if (frame.completion) guardedCall(queue_, "send completion", [&] { frame.completion(true); });
    }
}

void FramedConnection::failUnwritten() {
    auto left = std::exchange(unwritten_, {});
    outgoing_.clear();
    spareChunks_.clear();
    outgoingStart_ = 0;
    frontWritten_ = 0;
    for (auto& frame : left) {
        adjustInFlight(-static_cast<std::int64_t>(frame.size));
        if (frame.completion) guardedCall(queue_, "send completion", [&] { frame.completion(false); });
    }
}

void FramedConnection::cancelTransport(const Stream&) {
    boost::system::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
}

}  // namespace vestrel
