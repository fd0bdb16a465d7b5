// The clipboard both ways, bounded: at most kMaxClipboardBytes of text, and
// one read of this computer's clipboard in flight per session. Requests that
// come while a read is in flight share its reply: encoded once, sent once per
// request, through the reply hold (one waits while the viewer is backed up).
// The viewer's text waits for the main actor one at a time (a newer one
// replaces the one that waits) and is set even after the channel closed.
// Other work for a session whose channel has closed is dropped.

#include <utility>

#include "base/log.hpp"
#include "session/viewer/viewer_session.hpp"
#include "wire/coders.hpp"

namespace vestrel {

void ViewerSession::setMacClipboard(std::string text, InboundTicket ticket) {
    if (text.size() > kMaxClipboardBytes) {
        hostLog().info("Clipboard: the viewer's text of {} bytes is more than {}; not set", text.size(),
                       kMaxClipboardBytes);
        return;
    }
    if (!services_.mainActor || !services_.pasteboard) return;
    bool first = false;
    {
        std::lock_guard guard(clipboardWrite_->lock);
        first = !clipboardWrite_->text;
        clipboardWrite_->text = std::move(text);
        clipboardWrite_->ticket = std::move(ticket);
    }
    // The job already on its way sets the newest text.
    if (!first) return;
    services_.mainActor->post([pasteboard = services_.pasteboard, waiting = clipboardWrite_] {
        std::optional<std::string> text;
        InboundTicket ticket;
        {
            std::lock_guard guard(waiting->lock);
            text = std::exchange(waiting->text, std::nullopt);
            ticket = std::exchange(waiting->ticket, {});
        }
        if (text) pasteboard->setText(*text);
    });
}

void ViewerSession::sendMacClipboard() {
    VESTREL_ASSERT_ON(pipeline_);
    if (!services_.mainActor || !services_.pasteboard) {
        sendReply(ReplyHold::Kind::clipboard, ControlMessage::ClipboardFromMac{""});
        return;
    }
    // The read in flight answers this request too.
    if (clipboardRequests_++ > 0) return;

    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    auto replied = [weakSelf](PasteboardText read) {
        auto self = weakSelf.lock();
        if (!self || self->closed_) return;
        std::string text;
        if (read.tooLarge || (read.text && read.text->size() > kMaxClipboardBytes)) {
            hostLog().info("Clipboard: the text is more than {} bytes; the viewer gets none", kMaxClipboardBytes);
        } else if (read.text) {
            text = *read.text;
        }
        // Encoded here, off the pipeline and the main actor.
        auto payload = Wire::encode(ControlMessage(ControlMessage::ClipboardFromMac{std::move(text)}));
        std::shared_ptr<const Bytes> shared;
        if (payload) shared = std::make_shared<const Bytes>(std::move(*payload));
        self->pipeline_.async([self, shared] { self->sendClipboardReply(shared); });
    };
    services_.mainActor->post([weakSelf, pasteboard = services_.pasteboard, replied = std::move(replied)]() mutable {
        auto self = weakSelf.lock();
        if (!self || self->closed_) return;
        pasteboard->readText(kMaxClipboardBytes, std::move(replied));
    });
}

void ViewerSession::sendClipboardReply(std::shared_ptr<const Bytes> payload) {
    VESTREL_ASSERT_ON(pipeline_);
    const int requests = std::exchange(clipboardRequests_, 0);
    if (ended_ || !payload || requests < 1) return;
    // While the viewer is backed up, the copies fold into one that waits.
    deliverReply(ReplyHold::Kind::clipboard, *payload, requests);
}

}  // namespace vestrel
