#include "connection/framed_connection.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "connection/guarded_call.hpp"
#include "base/log.hpp"

namespace vestrel {


FramedConnection::FramedConnection(const std::string& label, Mode mode)
    : queue_("app.quintar.connection." + label), mode_(std::move(mode)) {}

FramedConnection::~FramedConnection() = default;

void FramedConnection::start(Handler handler) {
    if (!queue_.isCurrent()) {
        queue_.async([self = shared_from_this(), handler = std::move(handler)]() mutable {
            self->startOnQueue(std::move(handler));
        });
        return;
    }
    startOnQueue(std::move(handler));
}

void FramedConnection::startOnQueue(Handler handler) {
    VESTREL_ASSERT_ON(queue_);
    if (started_) {
        hostLog().error("A connection on {} was started twice; the second start is ignored", queue_.label());
        return;
    }
    started_ = true;
    if (closed_) {
        // Closed before it began: the handler still learns that, once.
        if (handler) guardedCall(queue_, "connection handler", [&] { handler(Closed{}); });
        return;
    }
    handler_ = std::make_shared<Handler>(std::move(handler));
    budget_->setWake([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->wake();
    });
    std::visit([this](const auto& mode) { startTransport(mode); }, mode_);
}

void FramedConnection::wake() {
    queue_.async([self = shared_from_this()] {
        guardedCall(self->queue_, "socket completion", [&] { self->resumeReading(); });
    });
}

void FramedConnection::resumeReading() {
    VESTREL_ASSERT_ON(queue_);
    if (closed_ || !readingPaused_) return;
    readingPaused_ = false;
    if (std::holds_alternative<Stream>(mode_)) return readFrames();
    resumeRelay();
}

bool FramedConnection::pauseReading() {
    VESTREL_ASSERT_ON(queue_);
    // A release on another thread may have made room meanwhile: then read on.
    if (!budget_->waitForRoom()) return false;
    readingPaused_ = true;
    return true;
}

void FramedConnection::setHandler(Handler handler) {
    VESTREL_ASSERT_ON(queue_);
    if (closed_) return;
    handler_ = std::make_shared<Handler>(std::move(handler));
}

bool FramedConnection::isClosed() const {
    VESTREL_ASSERT_ON(queue_);
    return closed_;
}

bool FramedConnection::endSeen() const {
    if (endSeen_) return true;
    // Rarely enough that a receiver may ask before each event it carries out.
    constexpr std::int64_t lookEvery = std::chrono::nanoseconds(std::chrono::milliseconds(1)).count();
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto next = nextSocketLook_.load(std::memory_order_relaxed);
    if (now < next || !nextSocketLook_.compare_exchange_strong(next, now + lookEvery)) return false;
    std::lock_guard lock(descriptorLock_);
    if (descriptor_ >= 0 && socketReportsReset(descriptor_)) endSeen_ = true;
    return endSeen_;
}

void FramedConnection::readArrived() {
    VESTREL_ASSERT_ON(queue_);
    // Reading paused for the budget stays paused.
    if (!started_ || closed_ || !socket_ || readingPaused_) return;
    readFrames();
}

void FramedConnection::setReceiveLimit(std::uint32_t limit) {
    receiveLimit_ = std::clamp<std::uint32_t>(limit, 1, maxFrameLength);
}

std::uint32_t FramedConnection::receiveLimit() const { return receiveLimit_; }

std::int64_t FramedConnection::inFlight() const {
    std::lock_guard lock(inFlightLock_);
    return inFlight_;
}

std::int64_t FramedConnection::unsentInKernel() const {
    // webSocket_ is set before the connection is shared and never replaced.
    if (webSocket_) return webSocket_->unsentBytes();
    return sendGauge_.unsentBytes();
}

void FramedConnection::adjustInFlight(std::int64_t delta) {
    std::lock_guard lock(inFlightLock_);
    inFlight_ += delta;
}

void FramedConnection::close() {
    queue_.async([self = shared_from_this()] { self->closeOnce(std::nullopt); });
}

void FramedConnection::closeOnce(std::optional<std::string> reason) {
    VESTREL_ASSERT_ON(queue_);
    if (closed_) return;
    closed_ = true;
    endSeen_ = true;
    {
        std::lock_guard lock(descriptorLock_);
        descriptor_ = -1;
    }
    sendGauge_.detach();  // before the transport closes its descriptor
    std::visit([this](const auto& mode) { cancelTransport(mode); }, mode_);
    if (auto handler = std::exchange(handler_, nullptr); handler && *handler) {
        guardedCall(queue_, "connection handler", [&] { (*handler)(Closed{std::move(reason)}); });
    }
    // Frames the socket took count as sent; those that never (wholly) reached
    // the network fail. A relay message in flight fails through its own
    // completion once the transport reports it cancelled.
    reportWritten();
    failUnwritten();
    auto unsent = std::exchange(queued_, {});
    for (auto& frame : unsent) failFrame(frame);
}

void FramedConnection::deliver(Event event) {
    VESTREL_ASSERT_ON(queue_);
    // A copy, so a handler that replaces itself is not destroyed while it runs.
    auto handler = handler_;
    if (!handler || !*handler) return;
    guardedCall(queue_, "connection handler", [&] { (*handler)(std::move(event)); });
}

FramedConnection::Decoded FramedConnection::deliverDecoded(std::size_t most) {
    for (std::size_t delivered = 0; delivered < most;) {
        if (closed_) return Decoded::closed;
        // What was handed on waits to be carried out: the rest waits here.
        if (budget_->overLimit()) return Decoded::held;
        // The limit is read per frame: a handler may raise it for the next one.
        decoder_.setLimit(receiveLimit_);
        auto output = decoder_.next();
        if (auto* frame = std::get_if<FrameDecoder::Frame>(&output)) {
            deliverFrame(frame->kind, std::move(frame->payload));
            ++delivered;
        } else if (std::holds_alternative<FrameDecoder::Malformed>(output)) {
            closeOnce(std::string(malformedFrameReason));
            return Decoded::closed;
        } else {
            return Decoded::needMore;
        }
    }
    return closed_ ? Decoded::closed : Decoded::turnUsed;
}

void FramedConnection::deliverFrame(std::uint8_t kindByte, Bytes payload) {
    // A kind this side doesn't know is dropped; the connection stays open.
    auto kind = Wire::kindFromByte(kindByte);
    if (!kind) return;
    auto ticket = budget_->charge(payload.size() + headerSize);
    deliver(Frame{*kind, std::move(payload), std::move(ticket)});
}

void FramedConnection::reserveInFlight(std::size_t payload) {
    adjustInFlight(static_cast<std::int64_t>(payload + headerSize));
}

void FramedConnection::send(Wire::Kind kind, std::span<const std::uint8_t> payload, Completion completion,
                            bool reserved) {
    VESTREL_ASSERT_ON(queue_);
    // L counts the kind byte too and must fit its 32 bits.
    const bool fits = payload.size() < std::numeric_limits<std::uint32_t>::max();
    if (closed_ || !fits) {
        if (reserved) adjustInFlight(-static_cast<std::int64_t>(payload.size() + headerSize));
        if (completion) guardedCall(queue_, "send completion", [&] { completion(false); });
        return;
    }
    const auto length = static_cast<std::uint32_t>(payload.size() + 1);
    const std::array<std::uint8_t, headerSize> header{
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(kind)};
    if (!reserved) adjustInFlight(static_cast<std::int64_t>(payload.size() + headerSize));
    if (std::holds_alternative<Stream>(mode_)) return sendOnStream(header, payload, std::move(completion));

    Bytes bytes;
    bytes.reserve(payload.size() + headerSize);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    queued_.push_back(PendingFrame{std::move(bytes), std::move(completion)});
    writeNextBatch();
}

void FramedConnection::writeNextBatch() {
    VESTREL_ASSERT_ON(queue_);
    if (closed_ || queued_.empty()) return;
    if (const auto* relay = std::get_if<Relay>(&mode_)) writeTransport(*relay);
}

void FramedConnection::failFrame(PendingFrame& frame) {
    adjustInFlight(-static_cast<std::int64_t>(frame.bytes.size()));
    if (frame.completion) guardedCall(queue_, "send completion", [&] { frame.completion(false); });
}

}  // namespace vestrel
