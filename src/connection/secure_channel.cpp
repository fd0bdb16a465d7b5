#include "wire/coders.hpp"
#include "connection/secure_channel.hpp"

#include "base/log.hpp"
#include "wire/handshake.hpp"

namespace vestrel {

std::shared_ptr<SecureChannel> SecureChannel::make(std::shared_ptr<FramedConnection> framed, PeerInfo peer,
                                                   std::string keyID, std::unique_ptr<FrameSealer> outgoing,
                                                   std::unique_ptr<FrameSealer> incoming) {
    return std::make_shared<SecureChannel>(std::move(framed), std::move(peer), std::move(keyID), std::move(outgoing),
                                           std::move(incoming));
}

SecureChannel::SecureChannel(std::shared_ptr<FramedConnection> framed, PeerInfo peer, std::string keyID,
                             std::unique_ptr<FrameSealer> outgoing, std::unique_ptr<FrameSealer> incoming)
    : framed_(std::move(framed)),
      peer_(std::move(peer)),
      keyID_(std::move(keyID)),
      outgoing_(std::move(outgoing)),
      incoming_(std::move(incoming)) {}

void SecureChannel::setReceiver(Receiver receiver) {
    framed_->queue().async(
        [self = shared_from_this(), receiver = std::move(receiver)]() mutable { self->attach(std::move(receiver)); });
}

void SecureChannel::attach(Receiver receiver) {
    VESTREL_ASSERT_ON(framed_->queue());
    if (didClose_) {
        backlog_.clear();
        receiver(Closed{});
        return;
    }
    receiver_ = std::move(receiver);
    auto replay = std::move(backlog_);
    backlog_.clear();
    for (auto& event : replay) dispatch(std::move(event));
}

void SecureChannel::send(Wire::Kind kind, Bytes payload, Completion completion) {
    bool first = false;
    {
        std::lock_guard lock(outboxLock_);
        first = outbox_.empty();
        outbox_.push_back(Outgoing{kind, std::move(payload), std::move(completion)});
    }
    // The job already on its way takes this frame too.
    if (first) framed_->queue().async([self = shared_from_this()] { self->sendOutbox(); });
}

void SecureChannel::sendOutbox() {
    VESTREL_ASSERT_ON(framed_->queue());
    std::vector<Outgoing> batch;
    {
        std::lock_guard lock(outboxLock_);
        batch.swap(outbox_);
    }
    // Sealing and sending in one step on the queue keeps nonce order equal to wire order.
    for (auto& item : batch) {
        // One buffer, reused: the framed connection copies what it can't write at once.
        sealBuffer_.resize(item.payload.size() + FrameSealer::tagSize);
        if (!outgoing_->seal(item.payload, item.kind, sealBuffer_)) {
            if (item.completion) item.completion(false);
            continue;
        }
        framed_->send(item.kind, sealBuffer_, std::move(item.completion));
    }
    // A large frame's buffer isn't kept for the small ones after it.
    if (sealBuffer_.capacity() > keptSealBuffer) Bytes().swap(sealBuffer_);
}

void SecureChannel::receive(FramedConnection::Event event) {
    VESTREL_ASSERT_ON(framed_->queue());
    if (!receiver_) {
        backlog_.push_back(std::move(event));
        return;
    }
    dispatch(std::move(event));
}

void SecureChannel::dispatch(FramedConnection::Event event) {
    if (auto* closed = std::get_if<FramedConnection::Closed>(&event)) {
        endWith(closed->reason);
    } else if (auto* frame = std::get_if<FramedConnection::Frame>(&event)) {
        dispatchFrame(frame->kind, frame->payload);
    }
    // Ready: nothing to do.
}

void SecureChannel::dispatchFrame(Wire::Kind kind, Bytes& payload) {
    if (kind == Wire::Kind::handshake) {
        // Unsealed; only a rejection from the viewer means anything now.
        auto message = Wire::decode<Handshake>(payload);
        if (!message) return;
        if (auto* reject = message->as<Handshake::Reject>()) {
            framed_->close();
            endWith(reject->message);
        }
        return;
    }
    // Opened in place: the plaintext takes the front of the frame's own bytes.
    const std::span<std::uint8_t> opened(payload.data(),
                                         payload.size() < FrameSealer::tagSize ? 0 : payload.size() - FrameSealer::tagSize);
    if (!incoming_->open(payload, kind, opened)) {
        wireLog().error("A frame failed to open; closing the connection");
        framed_->close();
        return;
    }
    switch (kind) {
        case Wire::Kind::control:
            if (auto message = Wire::decode<ControlMessage>(opened)) deliver(std::move(*message));
            break;
        case Wire::Kind::input:
            if (auto event = Wire::decode<InputEvent>(opened)) deliver(std::move(*event));
            break;
        case Wire::Kind::video:
            if (auto packet = VideoPacket::fromEncoded(opened)) deliver(std::move(*packet));
            break;
        case Wire::Kind::audio:
            if (auto packet = AudioPacket::fromEncoded(opened)) deliver(std::move(*packet));
            break;
        case Wire::Kind::handshake:
            break;
    }
}

void SecureChannel::endWith(std::optional<std::string> reason) {
    if (didClose_) return;
    didClose_ = true;
    auto receiver = std::move(receiver_);
    receiver_ = nullptr;
    if (receiver) receiver(Closed{std::move(reason)});
}

void SecureChannel::deliver(Incoming incoming) {
    // During a replay an earlier event may have ended the channel.
    if (receiver_) receiver_(std::move(incoming));
}

}  // namespace vestrel
