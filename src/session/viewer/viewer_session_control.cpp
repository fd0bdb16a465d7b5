// The control table: what the session does for each message of its viewer.

#include "base/log.hpp"
#include "session/viewer/viewer_session.hpp"

namespace vestrel {

namespace {

// What a session still carries out of a viewer whose channel has closed: the
// agent requests already read (so none is lost half-way) and its clipboard
// text. The rest asked for something the viewer can no longer see.
bool carriedOutAfterClose(const ControlMessage& message) {
    return message.is<AgentRunRequest>() || message.is<ControlMessage::AgentStop>() ||
           message.is<ControlMessage::ClipboardToMac>();
}

}  // namespace

void ViewerSession::handleControl(const ControlMessage& message, const InboundTicket& ticket) {
    VESTREL_ASSERT_ON(pipeline_);
    if (ended_) return;
    if (link_->closeSeen() && !carriedOutAfterClose(message)) return;
    message.visit(Overloaded{
        [&](const StreamRequest& request) {
            hostLog().debug("Start stream, up to {}x{}", request.maxWidth, request.maxHeight);
            carryOut(streamRequests_.startStream(request));
        },
        [&](const ControlMessage::SelectDisplay& select) {
            carryOut(streamRequests_.change([&](StreamRequest& request) { request.displayID = select.displayID; }));
        },
        [&](const ControlMessage::SetQuality& quality) {
            carryOut(streamRequests_.change([&](StreamRequest& request) { request.quality = quality.quality; }));
        },
        [&](const ControlMessage::SetAudio& audio) {
            carryOut(streamRequests_.change([&](StreamRequest& request) { request.audio = audio.enabled; }));
        },
        [&](const ControlMessage::StopStream&) {
            hostLog().debug("Stop stream");
            carryOut(streamRequests_.stopStream());
        },
        [&](const ControlMessage::RequestKeyFrame&) {
            if (encoder_) encoder_->requestKeyFrame();
        },
        [&](const ControlMessage::Peek& peekMessage) { peek(peekMessage.maxWidth); },
        [&](const ControlMessage::ClipboardToMac& clipboard) { setMacClipboard(clipboard.text, ticket); },
        [&](const ControlMessage::RequestClipboard&) { sendMacClipboard(); },
        [&](const ControlMessage::Ping& ping) { send(ControlMessage::Pong{ping.value}); },
        [&](const RelayOffer& offer) {
            if (onRelayOffer) onRelayOffer(offer, link_->peer());
        },
        [&](const ControlMessage::AgentList&) {
            markAgentsUsed();
            agents_->listen(agentViewer());
        },
        [&](const AgentRunRequest& request) {
            markAgentsUsed();
            agents_->run(request, agentViewer());
        },
        [&](const AgentAttach& attach) {
            markAgentsUsed();
            agents_->attach(attach, agentViewer());
        },
        // Stopping a run doesn't count as using agents.
        [&](const ControlMessage::AgentStop& stop) { agents_->stop(stop.run, agentViewer()); },
        // Statistics, and every message of this computer's own direction, ask nothing of it.
        [](const auto&) {},
    });
}

void ViewerSession::markAgentsUsed() {
    {
        std::lock_guard guard(lock_);
        if (usesAgents_) return;
        usesAgents_ = true;
    }
    if (onChange) onChange();
}

AgentHost::Viewer ViewerSession::agentViewer() const {
    AgentHost::Viewer viewer;
    viewer.session = id_;
    viewer.device = link_->peer();
    viewer.keyID = link_->keyID();
    viewer.isRelayed = link_->isRelayed();
    // Holds the link, not the session: the agent host may keep the record after the session ends.
    viewer.send = [link = link_](const ControlMessage& message) { sendControl(*link, message); };
    // A replay waits, like the session's own replies, while the viewer is backed up.
    viewer.canTakeReplay = [link = link_, limit = publishedReplyLimit_] {
        return link->bytesInFlight() <= limit->load();
    };
    return viewer;
}

}  // namespace vestrel
