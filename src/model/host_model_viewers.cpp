/*
 * Turns an opened secure channel into a running viewer session and keeps the published viewer
 * list, the idle-sleep hold and the host info in step with the open sessions. sessions_ holds the
 * sessions by id, sessionLimits_ counts them, and viewers_ is rebuilt whole from sessions_.
 * Control enters at adoptChannel and returns through the session's callbacks, which hop to the
 * main actor. Disconnecting only asks a session to end: its entry leaves the table in
 * sessionEnded.
 */
#include <algorithm>

#include "base/log.hpp"
#include "connection/relay_link.hpp"
#include "model/host_model.hpp"
#include "wire/coders.hpp"
#include "wire/control_message.hpp"

namespace vestrel {

HostModel::Viewer HostModel::Viewer::of(const ViewerSessionPort& session) {
    Viewer viewer;
    viewer.id = session.id();
    viewer.name = session.peer().name;
    viewer.platform = session.peer().platform;
    viewer.since = session.startedAt();
    auto display = session.display();
    // A session without a display is listed only when it uses agents (visibleSessions), hence the
    // fixed name.
    viewer.display = display ? display->name : "Agents";
    viewer.isTestPicture = session.showsTestPicture();
    viewer.isPeerToPeer = session.isPeerToPeer();
    viewer.isRelayed = session.isRelayed();
    viewer.keyID = session.keyID();
    return viewer;
}

void HostModel::adoptChannel(std::shared_ptr<SecureChannel> channel) {
    assertOnMainActor();
    // Made before the limits are asked: admission reads its key and peer, and a refusal is told
    // through it. A refused session never enters the table or gets callbacks.
    auto session = services_.sessions->make(std::move(channel), flags_, macName_);
    if (!makeRoomFor(*session)) return;
    const Uuid id = session->id();
    sessions_[id] = session;
    // A first viewer: a fresh status snapshot for its peeks (until now none
    // was taken); peeks that come sooner wait for it.
    if (sessions_.size() == 1) services_.status->takeStatus();

    ViewerSessionPort::Callbacks callbacks;
    callbacks.onEnd = hop<Uuid>([](HostModel& model, Uuid ended) { model.sessionEnded(ended); });
    callbacks.onChange = hop<>([](HostModel& model) {
        model.updateViewers();
        model.updateDisplayKeepAwake();
    });
    callbacks.onRelayOffer = hop<RelayOffer, PeerInfo>(
        [](HostModel& model, RelayOffer offer, PeerInfo peer) { model.acceptRelayOffer(offer, peer); });
    // Set before start, so an end or a change reported right away isn't missed.
    session->setCallbacks(std::move(callbacks));

    session->start(hostInfoFor(*session));
    // Marked before the list is read again, so the device's record can show this use.
    keyRing_->markUsed(session->keyID());
    refreshPairedDevices();
    updateViewers();
    updateDisplayKeepAwake();
}

// True means the session's place is already counted, and sessionEnded gives it back. False means
// it was told to disconnect and must not be kept.
bool HostModel::makeRoomFor(ViewerSessionPort& session) {
    const auto& peer = session.peer();
    // The limits can ask whether an open session is listed. The answer is as old as the last
    // updateViewers, and a session with neither a display nor agents counts as not listed.
    auto decision = sessionLimits_.admit(session.keyID(), peer.deviceID, [&](const Uuid& id) {
        return std::any_of(viewers_.begin(), viewers_.end(), [&](const Viewer& viewer) { return viewer.id == id; });
    });
    if (!decision.admitted) {
        hostLog().warn("Turned away a connection from {}: {} sessions are open", escapedForLog(peer.name),
                       sessionLimits_.count());
        session.disconnect(macName_ + " has too many connections. Try again later.");
        return false;
    }
    if (decision.closeOlder) {
        hostLog().info("Closing the oldest of {} connections from {}", SessionLimits::kPerKeyAndDevice,
                       escapedForLog(peer.name));
        // The place is given up now, so the new session can be counted below. The older one stays
        // in sessions_ until its end is reported; sessionEnded then calls closed() for the same id
        // again, so closed() has to accept an id it no longer holds.
        sessionLimits_.closed(*decision.closeOlder);
        if (auto older = sessions_.find(*decision.closeOlder); older != sessions_.end()) {
            older->second->disconnect(macName_ + " closed an older connection from this device.");
        }
    }
    sessionLimits_.opened(session.id(), session.keyID(), peer.deviceID);
    return true;
}

void HostModel::sessionEnded(const Uuid& id) {
    assertOnMainActor();
    sessionLimits_.closed(id);
    // Erased before the rebuild, which reads sessions_. An id that isn't in the table changes
    // nothing here.
    sessions_.erase(id);
    updateViewers();
    updateDisplayKeepAwake();
}

std::vector<std::shared_ptr<ViewerSessionPort>> HostModel::visibleSessions() const {
    std::vector<std::shared_ptr<ViewerSessionPort>> visible;
    for (const auto& [id, session] : sessions_) {
        if (session->display() || session->usesAgents()) visible.push_back(session);
    }
    // The table is keyed by id, which says nothing about arrival, so the oldest is put first:
    // starts at 10:05, 10:01 and 10:03 come out as 10:01, 10:03, 10:05.
    std::stable_sort(visible.begin(), visible.end(),
                     [](const auto& a, const auto& b) { return a->startedAt() < b->startedAt(); });
    return visible;
}

void HostModel::updateViewers() {
    assertOnMainActor();
    std::vector<Viewer> listed;
    for (const auto& session : visibleSessions()) listed.push_back(Viewer::of(*session));
    store(viewers_, std::move(listed), Property::viewers);
    // After the store, because the hold is decided from viewers_.
    updateActivity();
}

HostInfo HostModel::hostInfoFor(const ViewerSessionPort& session) const {
    HostInfo info;
    info.mac = services_.facts->namedPeerInfo(macName_);
    info.osVersion = services_.facts->osVersionString();
    info.canCaptureScreen = !flags_->testPicture();
    info.canControl = flags_->canControl();
    for (const auto& other : visibleSessions()) {
        // Compared by object, not by device: two connections from one device each list the other's
        // name.
        if (other.get() != &session) info.otherViewers.push_back(other->peer().name);
    }
    info.addresses = addresses_;
    // An address that is refused or can't be parsed isn't passed on to viewers.
    if (!relayIsUnusable()) info.relay = ownRelayAddress();
    info.agents = agentsEnabled_;
    info.takesRelayOffers = takesRelayOffers();
    return info;
}

void HostModel::sendControl(ViewerSessionPort& session, const ControlMessage& message) {
    // A message that can't be encoded is dropped for this session only.
    if (auto payload = Wire::encode(message)) session.sendControl(std::move(*payload));
}

void HostModel::broadcastHostInfo() {
    assertOnMainActor();
    // Built anew for each session, since otherViewers differs. Sessions that aren't listed get it
    // too.
    for (const auto& [id, session] : sessions_) sendControl(*session, ControlMessage(hostInfoFor(*session)));
}

void HostModel::updateActivity() {
    assertOnMainActor();
    // A working hold is kept, so going from one viewer to three takes no second one. When a take
    // fails, activity_ stays as it was.
    if (viewers_.empty() && activity_) {
        activity_.reset();
    } else if (!viewers_.empty() && (!activity_ || activity_->failed())) {
        // Keeps idle sleep away while a device is listed; a failed take is tried again at the next rebuild.
        auto hold = services_.power->take(KeepAwake::kPreventUserIdleSystemSleep, kActivityReason);
        if (hold) activity_ = std::move(hold);
    }
}

void HostModel::disconnectViewer(const Uuid& id) {
    assertOnMainActor();
    auto found = sessions_.find(id);
    // The session may have ended since the list was drawn; an unknown id is ignored.
    if (found != sessions_.end()) found->second->disconnect();
}

std::string HostModel::noLongerKnownMessage() const {
    return macName_ + " no longer knows this device. Pair again to use it.";
}

// Searches sessions_ rather than viewers_, so a connection that isn't listed is closed too.
void HostModel::disconnectSessionsWithKey(const std::function<bool(const std::string&)>& matches,
                                          const std::string& message) {
    // Copied first: a session may end (and leave the table) while it is asked.
    std::vector<std::shared_ptr<ViewerSessionPort>> matching;
    for (const auto& [id, session] : sessions_) {
        if (matches(session->keyID())) matching.push_back(session);
    }
    for (const auto& session : matching) session->disconnect(message);
}

void HostModel::forgetDevice(const PairedDevice& device) {
    assertOnMainActor();
    // A copy: the caller's record may be an element of pairedDevices, replaced below.
    const std::string forgotten = device.keyID;
    // Removed before the sessions are closed: a device that reconnects at once must not find its
    // key still accepted.
    keyRing_->remove(forgotten);
    refreshPairedDevices();
    disconnectSessionsWithKey([&forgotten](const std::string& keyID) { return keyID == forgotten; },
                              noLongerKnownMessage());
}

void HostModel::refreshPairedDevices() { store(pairedDevices_, keyRing_->issued(), Property::pairedDevices); }

// The first match wins: with two viewers listed while another user has the console, the line still
// names the other user.
std::string HostModel::statusLine() const {
    if (std::holds_alternative<ServerStarting>(serverState_)) return "Getting ready\u2026";
    if (auto failed = std::get_if<ServerFailed>(&serverState_)) return "Not reachable: " + failed->message;
    if (!isOnConsole_) return "Another user is using this Mac";
    if (viewers_.empty()) return "Ready for your iPhone and iPad";
    if (viewers_.size() == 1) return "1 device connected";
    return std::to_string(viewers_.size()) + " devices connected";
}

std::string HostModel::menuSymbol() const {
    if (viewers_.empty()) return symbol_;
    // Laptops get a fixed symbol, desktops their own with ".fill" added, and the rest keep the
    // plain one. The return after the switch covers a value outside the enum.
    switch (kind_) {
        case MacKind::macBookPro:
        case MacKind::macBookAir:
        case MacKind::macBook:
            return "macbook.and.iphone";
        case MacKind::macMini:
        case MacKind::macStudio:
        case MacKind::macPro:
            return symbol_ + ".fill";
        case MacKind::iMac:
        case MacKind::unknown:
            return symbol_;
    }
    return symbol_;
}

}  // namespace vestrel
