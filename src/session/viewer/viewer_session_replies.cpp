// Replies to the viewer's own requests (peeks, clipboard reads): sent at once
// while the viewer keeps up, held one of each kind while it is backed up.

#include "session/viewer/viewer_session.hpp"
#include "wire/coders.hpp"

namespace vestrel {

void ViewerSession::sendReply(ReplyHold::Kind kind, const ControlMessage& message, int copies) {
    auto payload = Wire::encode(message);
    if (!payload || copies < 1) return;  // the encoder logs the first failure of each case
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    pipeline_.async([weakSelf, kind, reply = std::move(*payload), copies]() mutable {
        if (auto self = weakSelf.lock()) self->deliverReply(kind, std::move(reply), copies);
    });
}

void ViewerSession::deliverReply(ReplyHold::Kind kind, ReplyHold::Reply reply, int copies) {
    VESTREL_ASSERT_ON(pipeline_);
    if (ended_) return;
    const int64_t limit = replyLimit();
    // Each copy counts in the bytes in flight the next one is checked with;
    // once the viewer is backed up, the copies left become the one that waits.
    for (int copy = 1; copy <= copies; ++copy) {
        auto now = replies_.offer(kind, copy < copies ? reply : std::move(reply), link_->bytesInFlight(), limit);
        if (!now) return;
        link_->send(Wire::Kind::control, std::move(*now));
    }
}

void ViewerSession::releaseReplies() {
    VESTREL_ASSERT_ON(pipeline_);
    for (auto& released : replies_.release(link_->bytesInFlight(), replyLimit()))
        link_->send(Wire::Kind::control, std::move(released.reply));
}

int64_t ViewerSession::replyLimit() {
    VESTREL_ASSERT_ON(pipeline_);
    const int64_t limit = StreamPacing::frameLimit(pacing_.currentBitrate());
    publishedReplyLimit_->store(limit);
    return limit;
}

}  // namespace vestrel
