#include "wire/coders.hpp"
#include "connection/secure_channel.hpp"

#include <iterator>

#include "base/log.hpp"
#include "connection/guarded_call.hpp"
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
      incoming_(std::move(incoming)),
      queue_("app.quintar.channel") {}

void SecureChannel::setReceiver(Receiver receiver) {
    queue_.async(
        [self = shared_from_this(), receiver = std::move(receiver)]() mutable { self->attach(std::move(receiver)); });
}

void SecureChannel::attach(Receiver receiver) {
    VESTREL_ASSERT_ON(queue_);
    if (didClose_) {
        backlog_.clear();
        guardedCall(queue_, "channel receiver", [&] { receiver(Closed{}, {}); });
        return;
    }
    receiver_ = std::move(receiver);
    auto replay = std::move(backlog_);
    backlog_.clear();
    for (auto& received : replay) dispatch(std::move(received));
}

std::int64_t SecureChannel::queuedBytes() const { return framed_->inFlight(); }

void SecureChannel::send(Wire::Kind kind, Bytes payload, Completion completion) {
    const std::size_t sealedSize = payload.size() + FrameSealer::tagSize;
    const auto frameBytes = static_cast<std::int64_t>(sealedSize + FramedConnection::headerSize);
    // Sealed here, on the sender's thread, so the connection's queue only
    // writes; under the outbox's lock, so nonce order is outbox order is wire
    // order. Counted in the connection's bytes in flight under the same lock,
    // so the ceiling holds however many threads send.
    bool first = false;
    bool refused = false;
    {
        std::lock_guard lock(outboxLock_);
        refused = stoppedReading_ || queuedBytes() + frameBytes > maxQueuedBytes;
        if (refused) {
            stoppedReading_ = true;
        } else {
            Bytes sealed(sealedSize);
            if (outgoing_->seal(payload, kind, sealed)) {
                framed_->reserveInFlight(sealedSize);
            } else {
                sealed.clear();
            }
            first = outbox_.empty();
            outbox_.push_back(Outgoing{kind, std::move(sealed), std::move(completion)});
        }
    }
    if (refused) {
        closeForNotReading();
        if (completion) framed_->queue().async([completion = std::move(completion)] { completion(false); });
        return;
    }
    // The job already on its way takes this frame too.
    if (first) framed_->queue().async([self = shared_from_this()] { self->sendOutbox(); });
}

void SecureChannel::closeForNotReading() {
    if (closingForNotReading_.exchange(true)) return;
    hostLog().warn("{} stopped reading: more than {} MiB waited to be sent to it, so its connection was closed",
                   peer_.name, maxQueuedBytes / (1024 * 1024));
    framed_->close();
}

void SecureChannel::sendOutbox() {
    VESTREL_ASSERT_ON(framed_->queue());
    sending_.clear();
    {
        std::lock_guard lock(outboxLock_);
        sending_.swap(outbox_);
    }
    for (auto& item : sending_) {
        // An empty item is one that failed to seal (a sealed frame has at least its tag).
        if (item.sealed.empty()) {
            if (item.completion) guardedCall(framed_->queue(), "send completion", [&] { item.completion(false); });
            continue;
        }
        framed_->send(item.kind, item.sealed, std::move(item.completion), true);
    }
    sending_.clear();
}

void SecureChannel::receive(FramedConnection::Event event) {
    VESTREL_ASSERT_ON(framed_->queue());
    if (auto* frame = std::get_if<FramedConnection::Frame>(&event)) {
        if (openInPlace(*frame)) pass(Opened{frame->kind, std::move(frame->payload), std::move(frame->ticket)});
    } else if (auto* closed = std::get_if<FramedConnection::Closed>(&event)) {
        closeSeen_ = true;
        // Nothing follows the end: it goes over at once, so whoever waits for
        // the connection's queue after closing it finds it on the channel's queue.
        opened_.push_back(std::move(*closed));
        handOver();
    }
    // Ready: nothing to do.
}

bool SecureChannel::openInPlace(FramedConnection::Frame& frame) {
    // Unsealed; only a rejection from the viewer means anything now.
    if (frame.kind == Wire::Kind::handshake) return true;
    // The connection is closing after a frame that failed: the counter no longer matches.
    if (openFailed_) return false;
    Bytes& payload = frame.payload;
    const std::size_t openedSize = payload.size() < FrameSealer::tagSize ? 0 : payload.size() - FrameSealer::tagSize;
    if (!incoming_->open(payload, frame.kind, std::span(payload).first(openedSize))) {
        wireLog().error("A frame failed to open; closing the connection");
        openFailed_ = true;
        framed_->close();
        return false;
    }
    payload.resize(openedSize);
    return true;
}

void SecureChannel::pass(Received received) {
    // Gathered over this turn on the connection's queue (a read may cut
    // hundreds of frames) and handed over in one step after it, instead of
    // waking the channel's queue per frame.
    const bool first = opened_.empty();
    opened_.push_back(std::move(received));
    if (first) framed_->queue().async([self = shared_from_this()] { self->handOver(); });
}

void SecureChannel::handOver() {
    VESTREL_ASSERT_ON(framed_->queue());
    if (opened_.empty()) return;
    bool first = false;
    {
        std::lock_guard lock(inboxLock_);
        first = inbox_.empty();
        if (first) {
            inbox_.swap(opened_);
        } else {
            std::move(opened_.begin(), opened_.end(), std::back_inserter(inbox_));
        }
    }
    opened_.clear();
    // The job already on its way takes these too.
    if (first) queue_.async([self = shared_from_this()] { self->deliverInbox(); });
}

void SecureChannel::deliverInbox() {
    VESTREL_ASSERT_ON(queue_);
    delivering_.clear();
    {
        std::lock_guard lock(inboxLock_);
        delivering_.swap(inbox_);
    }
    for (auto& received : delivering_) {
        if (receiver_) {
            dispatch(std::move(received));
        } else if (!didClose_) {
            backlog_.push_back(std::move(received));
        }
    }
    delivering_.clear();
}

void SecureChannel::dispatch(Received received) {
    if (auto* closed = std::get_if<FramedConnection::Closed>(&received)) {
        endWith(std::move(closed->reason));
    } else if (auto* opened = std::get_if<Opened>(&received)) {
        dispatchFrame(*opened);
    }
}

void SecureChannel::dispatchFrame(Opened& opened) {
    // Once the close is seen, input and media still waiting are dropped
    // undecoded: nothing of them is carried out for a viewer that has gone,
    // and a flood's backlog costs no decoding. Control messages still go
    // (a session may carry out some of them).
    if ((opened.kind == Wire::Kind::input || opened.kind == Wire::Kind::video || opened.kind == Wire::Kind::audio) &&
        closeSeen()) {
        return;
    }
    const std::span<const std::uint8_t> payload = opened.payload;
    auto& ticket = opened.ticket;
    switch (opened.kind) {
        case Wire::Kind::handshake:
            if (auto message = Wire::decode<Handshake>(payload)) {
                if (auto* reject = message->as<Handshake::Reject>()) {
                    framed_->close();
                    endWith(reject->message);
                }
            }
            break;
        case Wire::Kind::control:
            if (auto message = Wire::decode<ControlMessage>(payload)) deliver(std::move(*message), std::move(ticket));
            break;
        case Wire::Kind::input:
            if (auto event = Wire::decode<InputEvent>(payload)) deliver(std::move(*event), std::move(ticket));
            break;
        case Wire::Kind::video:
            if (auto packet = VideoPacket::fromEncoded(payload)) deliver(std::move(*packet), std::move(ticket));
            break;
        case Wire::Kind::audio:
            if (auto packet = AudioPacket::fromEncoded(payload)) deliver(std::move(*packet), std::move(ticket));
            break;
    }
}

void SecureChannel::endWith(std::optional<std::string> reason) {
    if (didClose_) return;
    didClose_ = true;
    auto receiver = std::move(receiver_);
    receiver_ = nullptr;
    if (receiver) guardedCall(queue_, "channel receiver", [&] { receiver(Closed{std::move(reason)}, {}); });
}

void SecureChannel::deliver(Incoming incoming, InboundTicket ticket) {
    // During a replay an earlier event may have ended the channel.
    if (receiver_) {
        guardedCall(queue_, "channel receiver", [&] { receiver_(std::move(incoming), std::move(ticket)); });
    }
}

}  // namespace vestrel
