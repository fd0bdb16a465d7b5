// Relay mode: the frames of one relayed viewer inside a WebSocket to the
// relay. The session's hello goes first, `Ready` waits for the relay's
// "attached" notice, and frame bytes travel in binary messages that need not
// line up with frames in either direction.

#include <algorithm>
#include <limits>
#include <utility>

#include "connection/framed_connection.hpp"
#include "connection/guarded_call.hpp"
#include "connection/relay_link.hpp"

namespace vestrel {

std::shared_ptr<FramedConnection> FramedConnection::relay(WebSocketEndpoint endpoint, WebSocketOptions options,
                                                          Bytes hello, const std::string& label) {
    std::shared_ptr<FramedConnection> connection(new FramedConnection(label, Relay{std::move(hello)}));
    connection->webSocket_ = WebSocketClient::create(connection->queue_, std::move(endpoint), std::move(options));
    return connection;
}

void FramedConnection::startTransport(const Relay&) {
    // The socket's events hold this connection until it has closed.
    webSocket_->start([self = shared_from_this()](WebSocketEvent event) { self->onWebSocket(std::move(event)); });
}

void FramedConnection::onWebSocket(WebSocketEvent event) {
    VESTREL_ASSERT_ON(queue_);
    if (closed_) return;
    std::visit(
        [this](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, WebSocketEvent::Open>) {
                webSocketOpen_ = true;
                const auto& hello = std::get<Relay>(mode_).hello;
                // The hello is the first message and is not counted in flight.
                webSocket_->sendText(std::string(hello.begin(), hello.end()), nullptr);
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Text>) {
                onRelayNotice(value.text);
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Binary>) {
                onRelayBytes(value.bytes);
            } else if constexpr (std::is_same_v<T, WebSocketEvent::Ended>) {
                // A close message before "attached" is the relay refusing the session.
                if (value.closeMessage && !attached_) return closeOnce(std::string("The relay turned the connection away."));
                closeOnce(std::nullopt);
            } else {
                // Before the socket opened the transport itself failed; once it
                // is open but not attached, the relay could not be reached.
                if (!webSocketOpen_ || attached_) return closeOnce(value.description);
                closeOnce("Couldn't reach the relay: " + value.description);
            }
        },
        event.value);
}

void FramedConnection::onRelayNotice(const std::string& text) {
    auto notice = RelayNotice::decode(text);
    if (!notice) return;  // text that isn't a notice is ignored
    if (notice->type == "attached") {
        if (attached_) return;
        attached_ = true;
        deliver(Ready{});
        writeNextBatch();  // frames queued before the relay attached may leave now
    } else if (notice->type == "error") {
        closeOnce(relayErrorMessage(notice->code));
    }
}

void FramedConnection::onRelayBytes(std::span<const std::uint8_t> bytes) {
    if (!attached_) return;  // before "attached" binary messages are dropped unread
    // Frames are cut straight from the socket's buffer; they need not line up
    // with messages, and the decoder keeps what's left of the last one.
    decoder_.lend(bytes);
    const auto decoded = deliverDecoded(std::numeric_limits<std::size_t>::max());
    // The buffer is the socket's again once this returns; frames that wait
    // for room, or a close in the middle, leave bytes the decoder must own.
    decoder_.release();
    continueRelay(decoded);
}

void FramedConnection::resumeRelay() { continueRelay(deliverDecoded(std::numeric_limits<std::size_t>::max())); }

void FramedConnection::continueRelay(Decoded decoded) {
    for (;;) {
        if (decoded == Decoded::closed || closed_) return;
        // Over the budget, messages are still read while a frame has begun;
        // once none has, the socket waits until what was handed on is done.
        const bool over = decoded == Decoded::held || budget_->overLimit();
        if (!over || decoder_.bytesToFinishFrame() > 0) return webSocket_->resumeReading();
        if (pauseReading()) return webSocket_->pauseReading();
        decoded = deliverDecoded(std::numeric_limits<std::size_t>::max());
    }
}

void FramedConnection::writeTransport(const Relay&) {
    // Nothing leaves before the relay attached the session: the hello must be first.
    if (!attached_) return;
    while (!queued_.empty()) {
        auto frame = std::make_shared<PendingFrame>(std::move(queued_.front()));
        queued_.pop_front();
        // A frame's pieces are queued back to back, so pieces of frames never interleave.
        const auto& bytes = frame->bytes;
        for (std::size_t at = 0; at < bytes.size(); at += relayMessageSize) {
            const auto end = std::min(bytes.size(), at + relayMessageSize);
            Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
            if (end < bytes.size()) {
                webSocket_->sendBinary(std::move(piece), nullptr);
            } else {
                webSocket_->sendBinary(std::move(piece), [self = shared_from_this(), frame](const std::optional<std::string>& failure) {
                    self->finishRelayFrame(*frame, failure);
                });
            }
        }
    }
}

void FramedConnection::finishRelayFrame(PendingFrame& frame, const std::optional<std::string>& failure) {
    VESTREL_ASSERT_ON(queue_);
    adjustInFlight(-static_cast<std::int64_t>(frame.bytes.size()));
    if (frame.completion) guardedCall(queue_, "send completion", [&] { frame.completion(!failure); });
    // The error's own description is the reason the connection ends.
    if (failure) closeOnce(*failure);
}

void FramedConnection::cancelTransport(const Relay&) { webSocket_->cancel(); }

}  // namespace vestrel
