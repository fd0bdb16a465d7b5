#include "session/viewer/viewer_session.hpp"

#include <chrono>
#include <utility>

#include "base/log.hpp"
#include "wire/coders.hpp"

namespace vestrel {

namespace {

using namespace std::chrono_literals;

constexpr Duration firstMaintenance = 200ms;
constexpr Duration maintenanceInterval = 120ms;
constexpr Duration disconnectFallback = 1s;

}  // namespace

std::shared_ptr<ViewerSession> ViewerSession::make(std::shared_ptr<SecureChannel> channel,
                                                   std::shared_ptr<HostFlags> flags, std::string macName,
                                                   std::shared_ptr<AgentHost> agents, Services services) {
    auto link = std::make_shared<SecureChannelLink>(channel);
    return std::shared_ptr<ViewerSession>(new ViewerSession(std::move(channel), std::move(link), std::move(flags),
                                                            std::move(macName),
                                                            std::make_shared<AgentHostAgents>(std::move(agents)),
                                                            std::move(services)));
}

std::shared_ptr<ViewerSession> ViewerSession::make(std::shared_ptr<ViewerLink> link, std::shared_ptr<HostFlags> flags,
                                                   std::string macName, std::shared_ptr<SessionAgents> agents,
                                                   Services services) {
    return std::shared_ptr<ViewerSession>(new ViewerSession(nullptr, std::move(link), std::move(flags),
                                                            std::move(macName), std::move(agents),
                                                            std::move(services)));
}

ViewerSession::ViewerSession(std::shared_ptr<SecureChannel> channel, std::shared_ptr<ViewerLink> link,
                             std::shared_ptr<HostFlags> flags, std::string macName,
                             std::shared_ptr<SessionAgents> agents, Services services)
    : id_(Uuid::random()),
      channel_(std::move(channel)),
      link_(std::move(link)),
      flags_(flags ? std::move(flags) : std::make_shared<HostFlags>()),
      macName_(std::move(macName)),
      agents_(std::move(agents)),
      services_(withSystemDefaults(std::move(services))),
      startedAt_(services_.scheduler->wallNow()) {}

ViewerSession::~ViewerSession() {
    // Nothing stays pressed on the desktop after a viewer leaves, even one whose end never ran.
    releaseInjectedInput();
    maintenance_.cancel();
}

std::optional<DisplayInfo> ViewerSession::display() const {
    std::lock_guard guard(lock_);
    return display_;
}

std::shared_ptr<DemoSource> ViewerSession::demo() const {
    std::lock_guard guard(lock_);
    return demo_;
}

bool ViewerSession::usesAgents() const {
    std::lock_guard guard(lock_);
    return usesAgents_;
}

void ViewerSession::setDisplay(std::optional<DisplayInfo> display) {
    std::lock_guard guard(lock_);
    display_ = std::move(display);
}

void ViewerSession::setDemo(std::shared_ptr<DemoSource> demo) {
    std::lock_guard guard(lock_);
    demo_ = std::move(demo);
}

double ViewerSession::mediaNow() const {
    return std::chrono::duration<double>(services_.scheduler->monotonicNow().time_since_epoch()).count();
}

void ViewerSession::start(const HostInfo& hostInfo) {
    auto self = shared_from_this();
    // The channel holds the session through its receiver until it has delivered `Closed`.
    link_->setReceiver([self](SecureChannel::Incoming incoming, InboundTicket ticket) {
        self->receive(std::move(incoming), std::move(ticket));
    });
    send(hostInfo);
    // The display list asks the display server: read on the pipeline, not on
    // the caller's thread (the main actor).
    pipeline_.async([self] {
        self->send(ControlMessage::Displays{self->services_.activeDisplays()});
        if (self->started_ || self->ended_) return;
        self->started_ = true;
        self->scheduleMaintenance(firstMaintenance);
    });
}

void ViewerSession::scheduleMaintenance(Duration delay) {
    VESTREL_ASSERT_ON(pipeline_);
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    maintenance_ = services_.scheduler->after(pipeline_, delay, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self || self->ended_) return;
        self->maintain();
        self->scheduleMaintenance(maintenanceInterval);
    });
}

void ViewerSession::receive(SecureChannel::Incoming incoming, InboundTicket ticket) {
    // The viewer has gone: what it holds down is let go now, on this queue
    // after the last event it carried out, not once the backlog has drained.
    if (link_->closeSeen()) releaseInjectedInput();
    std::visit(Overloaded{
                   [&](ControlMessage& message) {
                       // The ticket is dropped with the job, once the message is handled.
                       pipeline_.async([self = shared_from_this(), message = std::move(message),
                                        ticket = std::move(ticket)] { self->handleControl(message, ticket); });
                   },
                   [&](InputEvent& event) { receiveInput(std::move(event), std::move(ticket)); },
                   [&](SecureChannel::Closed&) {
                       closeInput();
                       // After the last event this queue carried out; a text
                       // being typed lets go again after its slice in hand.
                       releaseInjectedInput();
                       pipeline_.async([self = shared_from_this()] { self->end(); });
                   },
                   [](auto&) {},  // media from a viewer means nothing here
               },
               incoming);
}

void ViewerSession::end() {
    VESTREL_ASSERT_ON(pipeline_);
    if (ended_) return;
    ended_ = true;
    agents_->forget(id_);
    maintenance_.cancel();
    stopInBackground(std::exchange(source_, nullptr));
    encoder_.reset();
    closeInput();
    replies_.clear();
    peekRequests_ = 0;
    peekSource_.reset();
    releaseInjectedInput();
    if (onEnd) onEnd(id_);
}

void ViewerSession::disconnect(std::optional<std::string> message) {
    const std::string text = message ? *message : "Disconnected from " + macName_ + "'s menu.";
    auto payload = Wire::encode(ControlMessage(ControlMessage::Goodbye{text}));
    auto link = link_;
    if (!payload) {
        link->close();
        return;
    }
    link->send(Wire::Kind::control, std::move(*payload), [link](bool) { link->close(); });
    // A viewer that stops reading never lets the goodbye complete: close anyway.
    services_.scheduler->after(pipeline_, disconnectFallback, [link] { link->close(); });
}

void ViewerSession::sendNotice(Notice::Kind kind, std::string title, std::string message) {
    send(Notice{kind, std::move(title), std::move(message)});
}

}  // namespace vestrel
