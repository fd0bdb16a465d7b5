/*
 * Runs the server side of a handshake over a framed connection, then hands the result to one
 * completion. Each frame goes to the handshake machine, which returns a step, and `apply` carries
 * that step out: replies, questions to the owner, key issuing, outcome. Policy callbacks may
 * answer from other threads, so their answers are posted back to the connection's queue before
 * they touch the machine. When a channel opens, the connection's events are redirected to it and
 * this driver receives no more frames.
 */
#include "connection/handshake_driver.hpp"

#include <boost/asio/post.hpp>

#include "base/serial_queue_executor.hpp"
#include "connection/protocol_labels.hpp"

namespace vestrel {

// `policy_` takes a copy and the machine takes the original. `policy_` must be declared before
// `machine_` in the class, or it would copy a policy already moved from.
HandshakeDriver::HandshakeDriver(std::shared_ptr<FramedConnection> framed, ServerPolicy policy,
                                 ServerHandshake::Randomness randomness)
    : framed_(std::move(framed)), policy_(policy), machine_(std::move(policy), std::move(randomness)) {}

void HandshakeDriver::start(Completion completion) {
    completion_ = std::move(completion);
    // Nobody has proved anything yet: keep what a stranger can make us buffer small.
    framed_->setReceiveLimit(handshakeFrameLimit);
    framed_->start([self = shared_from_this()](FramedConnection::Event event) { self->receive(std::move(event)); });
}

void HandshakeDriver::receive(FramedConnection::Event event) {
    VESTREL_ASSERT_ON(framed_->queue());
    if (auto* frame = std::get_if<FramedConnection::Frame>(&event)) {
        report(Progress::heard);
        apply(machine_.receiveFrame(frame->kind, frame->payload));
        // The flag keeps `answered` to a single report, while `heard` is reported for every frame,
        // even one the machine goes on to reject.
        if (!answeredReported_ && machine_.helloAnswered()) {
            answeredReported_ = true;
            report(Progress::answered);
        }
    } else if (std::holds_alternative<FramedConnection::Closed>(event)) {
        apply(machine_.connectionClosed());
        report(Progress::closed);
    }
}

// Replies are queued before the outcome is handled, so the last handshake frame goes ahead of
// anything the new channel sends. `askOwner` can call back into `apply` before it returns when the
// policy has no approval callback.
void HandshakeDriver::apply(ServerHandshake::Step step) {
    sendReplies(std::move(step.replies), step.closeAfterSending);
    if (step.abandonPairing && policy_.pairingAbandoned) policy_.pairingAbandoned(machine_.requestID());
    if (step.askOwner) askOwner(*step.askOwner);
    if (step.issueKeyFor) issueKey(*step.issueKeyFor);
    if (step.outcome) finish(std::move(*step.outcome));
}

// The policy's key callback runs off the queue so that slow storage doesn't hold up the
// connection. Without a callback the machine gets an empty grant.
void HandshakeDriver::issueKey(const PeerInfo& device) {
    auto job = [self = shared_from_this(), device] {
        std::optional<IssuedKeyGrant> grant;
        if (self->policy_.issueKey) grant = self->policy_.issueKey(device);
        self->framed_->queue().async([self, grant = std::move(grant)]() mutable {
            // Asked before `keyIssued`, which may move the machine out of this state.
            if (self->machine_.issuingKey()) self->report(Progress::ownerAnswered);
            self->apply(self->machine_.keyIssued(std::move(grant)));
        });
    };
    if (background) {
        background(std::move(job));
    } else {
        boost::asio::post(sharedWorkerPool(), std::move(job));
    }
}

// Only the last reply carries the close: of three, the one at index 2. With no replies the close
// happens at once.
void HandshakeDriver::sendReplies(std::vector<Bytes> replies, bool closeAfterSending) {
    if (replies.empty()) {
        if (closeAfterSending) framed_->close();
        return;
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
        FramedConnection::Completion completion;
        if (closeAfterSending && i + 1 == replies.size()) {
            // Close once the rejection has left, whether or not the send worked.
            completion = [framed = framed_](bool) { framed->close(); };
        }
        framed_->send(Wire::Kind::handshake, replies[i], std::move(completion));
    }
}

void HandshakeDriver::askOwner(const ServerHandshake::OwnerQuestion& question) {
    report(Progress::waitingForOwner);
    if (!mayAskOwner) {
        showToOwner(question);
        return;
    }
    mayAskOwner([self = shared_from_this(), question](bool mayAsk) {
        self->framed_->queue().async([self, question, mayAsk] {
            if (!self->machine_.awaitingOwner()) return;  // the connection closed meanwhile
            if (mayAsk) {
                self->showToOwner(question);
            } else {
                self->report(Progress::ownerAnswered);
                self->apply(self->machine_.refuseTooSoon());
            }
        });
    });
}

void HandshakeDriver::showToOwner(const ServerHandshake::OwnerQuestion& question) {
    // With no way to ask, the answer is a refusal.
    if (!policy_.approvePairing) {
        report(Progress::ownerAnswered);
        apply(machine_.ownerDecided(false));
        return;
    }
    // The answer may come from any thread, more than once; the machine takes the first.
    auto decide = [self = shared_from_this()](bool approved) {
        self->framed_->queue().async([self, approved] {
            // Read before the decision changes the state; a repeated answer finds false here and
            // reports nothing.
            const bool answered = self->machine_.awaitingOwner();
            auto step = self->machine_.ownerDecided(approved);
            // While the approved key is being stored the owner's wait goes on.
            if (answered && !step.issueKeyFor) self->report(Progress::ownerAnswered);
            self->apply(std::move(step));
        });
    };
    policy_.approvePairing(question.requestID, question.device, question.code, std::move(decide));
}

void HandshakeDriver::finish(ServerHandshake::Outcome outcome) {
    if (auto* opened = std::get_if<ServerHandshake::ChannelOpened>(&outcome)) {
        channelOpened_ = true;
        // Each direction has its own key and label. Both sealers have the same type, so the
        // compiler wouldn't notice them swapped.
        auto channel = SecureChannel::make(
            framed_, std::move(opened->peer), std::move(opened->keyID),
            std::make_unique<FrameSealer>(opened->keys.macToViewer, ProtocolLabels::macToViewerDirection),
            std::make_unique<FrameSealer>(opened->keys.viewerToMac, ProtocolLabels::viewerToMacDirection));
        // The larger frame limit applies only now that the handshake has succeeded. The handler is
        // replaced before the completion runs, and it shares ownership of the channel.
        if (!framed_->isClosed()) {
            framed_->setReceiveLimit(FramedConnection::maxFrameLength);
            framed_->setHandler([channel](FramedConnection::Event event) { channel->receive(std::move(event)); });
        }
        complete(Secure{std::move(channel)});
    } else if (auto* paired = std::get_if<ServerHandshake::Paired>(&outcome)) {
        complete(Paired{std::move(paired->device)});
    } else {
        complete(Ended{});
    }
}

// The first match wins, so an opened channel is still reported as `channel` after its connection
// closes.
HandshakeDriver::Standing HandshakeDriver::standing() const {
    VESTREL_ASSERT_ON(framed_->queue());
    if (channelOpened_) return Standing::channel;
    if (framed_->isClosed()) return Standing::closed;
    if (machine_.awaitingOwner() || machine_.issuingKey()) return Standing::waitingForOwner;
    if (machine_.helloAnswered()) return Standing::answered;
    return Standing::unproven;
}

void HandshakeDriver::report(Progress progress) {
    if (onProgress) onProgress(progress);
}

void HandshakeDriver::complete(Result result) {
    // Emptied before the call, so a second outcome, or one arriving from inside the completion,
    // finds nothing to run.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(result));
}

}  // namespace vestrel
