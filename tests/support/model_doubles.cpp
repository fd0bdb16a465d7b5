/*
 * Stands in for the parts around the host's model, so that a test sets what they answer and reads
 * back what was asked of them. The fakes of the computer and the viewer sessions report through
 * callbacks, directly within the call that causes the report. Some doubles share an optional
 * journal, which shows the order of calls across objects. Doubles with a lock copy a callback
 * under it and call it after releasing it, so the callback may use the double again.
 */
#include "support/model_doubles.hpp"

#include <algorithm>

#include "wire/coders.hpp"

namespace vestrel::test {

// Logs the key, not the value, and then stores the value for real, so later reads see it. The
// log's lock is released before the store is called.
void RecordingUserDefaults::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard guard(lock_);
        writes_.push_back(key);
    }
    memory_.set(key, std::move(value));
}

void RecordingUserDefaults::remove(const std::string& key) {
    {
        std::lock_guard guard(lock_);
        // The minus sign tells a removal from a write in the one shared log: setting and then
        // removing "a" leaves "a", "-a".
        writes_.push_back("-" + key);
    }
    memory_.remove(key);
}

std::vector<std::string> RecordingUserDefaults::writes() const {
    std::lock_guard guard(lock_);
    return writes_;
}

void RecordingUserDefaults::clearWrites() {
    std::lock_guard guard(lock_);
    writes_.clear();
}

void FakeComputerFacts::setReports(std::function<void(const ComputerSnapshot&)> onSnapshot,
                                   std::function<void(const Readiness&)> onReadiness) {
    onSnapshot_ = std::move(onSnapshot);
    onReadiness_ = std::move(onReadiness);
}

// Builds a snapshot from the fields as they are at this moment, so a test changes a field first
// and then triggers a report. Without `withStatus` the status stays unset.
ComputerSnapshot FakeComputerFacts::reading(bool withStatus) {
    ComputerSnapshot snapshot;
    snapshot.canRecordScreen = recordScreen;
    snapshot.canControl = control;
    snapshot.loginItem = loginItem;
    snapshot.computerName = name;
    snapshot.isOnConsole = onConsole;
    snapshot.isOnACPower = onACPower;
    if (withStatus) {
        MacStatus status;
        // The running number makes each status different, "Snapshot 1" and then "Snapshot 2", so a
        // test can tell a fresh one from a repeated one.
        status.frontApp = "Snapshot " + std::to_string(++statusSnapshots);
        snapshot.status = status;
    }
    return snapshot;
}

// Keeps the request in this object's own list and, if a journal is attached, in the order shared
// with other doubles.
void FakeComputerFacts::note(const char* request) {
    requests.push_back(request);
    if (journal) journal->push_back(request);
}

// Every snapshot goes out through here, so once `stopped` is set requests are still noted but no
// snapshot is reported.
void FakeComputerFacts::report(ComputerSnapshot snapshot) {
    if (onSnapshot_ && !stopped) onSnapshot_(snapshot);
}

void FakeComputerFacts::tick(bool withStatus) {
    note(withStatus ? "tick+status" : "tick");
    auto snapshot = reading(withStatus);
    // Only snapshots from tick() carry this mark; those from refresh() and takeStatus() don't.
    snapshot.isHeartbeat = true;
    report(snapshot);
}

void FakeComputerFacts::refresh() {
    note("refresh");
    report(reading(false));
}

void FakeComputerFacts::takeStatus() {
    note("takeStatus");
    report(reading(true));
}

void FakeComputerFacts::setOpenAtLogin(bool on) {
    note("openAtLogin");
    openAtLoginCalls.push_back(on);
    // Switching on leads to whatever outcome the test prepared, which need not be success;
    // switching off always ends in notRegistered. The field is changed before the reading, so the
    // report already shows the new state.
    loginItem = on ? loginItemAfterSet : LoginItemStatus::notRegistered;
    auto snapshot = reading(false);
    snapshot.answersOpenAtLogin = true;
    report(snapshot);
}

void FakeComputerFacts::checkReadiness() {
    note("readiness");
    ++probes;
    // A held probe is only counted, which lets a test act while an answer is outstanding;
    // finishProbes() delivers it later.
    if (holdProbes) {
        ++heldProbes;
        return;
    }
    if (onReadiness_ && !stopped) onReadiness_(readinessFacts);
}

// Gives one report for each held probe, with the readiness facts as they are now rather than when
// the probe was asked for. If `stopped` is set or there is no receiver, the count still runs down
// to zero.
void FakeComputerFacts::finishProbes() {
    for (; heldProbes > 0; --heldProbes) {
        if (onReadiness_ && !stopped) onReadiness_(readinessFacts);
    }
}

void FakeComputerFacts::refreshDisplayNames(std::function<void()> then) {
    ++displayNameRefreshes;
    // Completes before returning, so a caller sees its continuation run inside its own call.
    if (then) then();
}

PeerInfo FakeComputerFacts::localPeerInfo() {
    PeerInfo me;
    me.deviceID = device;
    // An unset name or marketing name falls back to fixed text, so these two fields are filled
    // even when the test sets neither.
    me.name = name.value_or("Mac");
    me.platform = DevicePlatform::mac;
    me.model = macKind;
    me.modelIdentifier = marketingName.value_or("Linux-PC");
    me.appVersion = version;
    return me;
}

PeerInfo FakeComputerFacts::namedPeerInfo(std::string name) {
    PeerInfo me = localPeerInfo();
    me.name = std::move(name);
    return me;
}

// Records the port asked for and appends it to each prepared address: "mac.local" with port 5000
// gives "mac.local:5000". With no addresses the result is empty, but the port is still recorded.
std::vector<std::string> FakeComputerFacts::reachableAddresses(std::uint16_t port) {
    addressPorts.push_back(port);
    std::vector<std::string> result;
    for (const auto& address : addresses) result.push_back(address + ":" + std::to_string(port));
    return result;
}

// The setters of this double write to the journal before they store, so a test can check the order
// in which the server was set up.
void RecordingHostServer::setPolicy(ServerPolicy value) {
    if (journal) journal->push_back("policy");
    policy = std::move(value);
}
void RecordingHostServer::setOnState(std::function<void(const ServerState&)> value) {
    if (journal) journal->push_back("onState");
    onState = std::move(value);
}
void RecordingHostServer::setOnChannel(std::function<void(std::shared_ptr<SecureChannel>)> value) {
    if (journal) journal->push_back("onChannel");
    onChannel = std::move(value);
}
void RecordingHostServer::setOnPaired(std::function<void(const PeerInfo&)> value) {
    if (journal) journal->push_back("onPaired");
    onPaired = std::move(value);
}
void RecordingHostServer::setAdvertisement(MacAdvertisement advertisement) {
    if (journal) journal->push_back("setAdvertisement");
    // Kept apart from the advertisements given to updateAdvertisement, so a test can tell the
    // first setting from later changes.
    startedWith.push_back(std::move(advertisement));
}
void RecordingHostServer::updateAdvertisement(MacAdvertisement advertisement) {
    if (journal) journal->push_back("updateAdvertisement");
    updatedWith.push_back(std::move(advertisement));
}

// Makes a plausible record with a random device identifier and the current time; two calls with
// the same arguments therefore give different devices.
PairedDevice pairedDevice(const std::string& keyID, const std::string& deviceName) {
    PairedDevice key;
    key.keyID = keyID;
    key.deviceName = deviceName;
    key.deviceID = Uuid::random();
    key.platform = DevicePlatform::iPhone;
    key.pairedAt = std::chrono::system_clock::now();
    return key;
}

DisplayInfo displayNamed(const std::string& name, std::uint32_t id) {
    DisplayInfo display;
    display.id = id;
    display.name = name;
    display.pixelWidth = 1920;
    display.pixelHeight = 1080;
    display.pointWidth = 1920;
    display.pointHeight = 1080;
    // Only the display with identifier 1 is the main one. Pixel and point sizes are equal, which
    // means a scale of 1.
    display.isMain = id == 1;
    return display;
}

// Finds no key for any identifier, including those issueKey() handed out.
std::optional<SymmetricKey> FakeKeyRing::key(const std::string&, const PeerInfo&) { return std::nullopt; }

Result<IssuedKeyGrant> FakeKeyRing::issueKey(const PeerInfo& device) {
    std::lock_guard guard(lock_);
    // A prepared error is returned before anything is recorded, and it stays in force until
    // failIssuing() is called with none.
    if (issueError_) return *issueError_;
    const auto key = SymmetricKey::random();
    const std::string keyID = "issued-" + std::to_string(issued_.size() + 1);
    PairedDevice paired = pairedDevice(keyID, device.name);
    // Replaces the random identifier and the fixed platform from pairedDevice() with those of the
    // device that asked, so the record matches its owner.
    paired.deviceID = device.deviceID;
    paired.platform = device.platform;
    issued_.push_back(std::move(paired));
    return IssuedKeyGrant{keyID, key};
}

void FakeKeyRing::failIssuing(std::optional<Error> error) {
    std::lock_guard guard(lock_);
    issueError_ = std::move(error);
}

void FakeKeyRing::markUsed(const std::string& keyID) {
    std::lock_guard guard(lock_);
    markedUsed_.push_back(keyID);
    for (auto& key : issued_) {
        // Only an issued key gets a new time of use; an unknown identifier is still recorded in
        // markedUsed_.
        if (key.keyID == keyID) key.lastUsed = std::chrono::system_clock::now();
    }
}

void FakeKeyRing::remove(const std::string& keyID) {
    std::lock_guard guard(lock_);
    // Recorded even when no issued key has this identifier, so a test sees the request itself and
    // not just its effect.
    removed_.push_back(keyID);
    std::erase_if(issued_, [&keyID](const PairedDevice& key) { return key.keyID == keyID; });
}

std::vector<PairedDevice> FakeKeyRing::issued() const {
    std::lock_guard guard(lock_);
    return issued_;
}

std::string FakeKeyRing::currentAccountKeyID() const {
    std::lock_guard guard(lock_);
    return accountKeyID_;
}

void FakeKeyRing::setTrustsAccount(bool trusts) {
    std::lock_guard guard(lock_);
    trusts_ = trusts;
}

void FakeKeyRing::setOnAccountKeyChange(std::function<void()> onChange) {
    std::lock_guard guard(lock_);
    onAccountKeyChange_ = std::move(onChange);
}

// Puts a key in place directly, so an error set with failIssuing() doesn't apply, and returns a
// copy for the test to compare with.
PairedDevice FakeKeyRing::addIssued(const std::string& keyID, const std::string& deviceName) {
    auto key = pairedDevice(keyID, deviceName);
    std::lock_guard guard(lock_);
    issued_.push_back(key);
    return key;
}

// Changes the identifier silently. A test that wants the change noticed calls
// fireAccountKeyChange() afterwards.
void FakeKeyRing::setAccountKeyID(std::string keyID) {
    std::lock_guard guard(lock_);
    accountKeyID_ = std::move(keyID);
}

void FakeKeyRing::fireAccountKeyChange() {
    std::function<void()> callback;
    {
        std::lock_guard guard(lock_);
        // Copied so that it can be called without the lock: a callback that asks for
        // currentAccountKeyID() needs that same lock.
        callback = onAccountKeyChange_;
    }
    if (callback) callback();
}

bool FakeKeyRing::trusts() const {
    std::lock_guard guard(lock_);
    return trusts_;
}

std::vector<std::string> FakeKeyRing::markedUsed() const {
    std::lock_guard guard(lock_);
    return markedUsed_;
}

std::vector<std::string> FakeKeyRing::removed() const {
    std::lock_guard guard(lock_);
    return removed_;
}

void FakeKeyRing::reloadAccountKey() {
    std::lock_guard guard(lock_);
    // Only counts the request; the account key identifier stays as it was.
    ++reloads_;
}

int FakeKeyRing::reloads() const {
    std::lock_guard guard(lock_);
    return reloads_;
}

std::shared_ptr<RelayClient> FakeRelayClientFactory::make(const RelayAddress& address, const std::string& token) {
    auto client = std::make_shared<FakeRelayClient>();
    client->address = address;
    client->token = token;
    // The factory keeps a share of each client, so a test can reach it after the code under test
    // has let go of its own.
    made.push_back(client);
    return client;
}

FakeViewerSession::FakeViewerSession(std::string deviceName, std::string keyID,
                                     std::chrono::system_clock::time_point startedAt)
    : started(startedAt), key(std::move(keyID)) {
    device.deviceID = Uuid::random();
    device.name = std::move(deviceName);
    device.platform = DevicePlatform::iPad;
    device.appVersion = "1.0";
}

// The fields are set before onChange runs, because the receiver may read them from within the
// callback. stopStream() and useAgents() keep the same order.
void FakeViewerSession::streamDisplay(std::string displayName, bool showsTestPicture) {
    currentDisplay = displayNamed(displayName);
    testPicture = showsTestPicture;
    if (callbacks.onChange) callbacks.onChange();
}

void FakeViewerSession::stopStream() {
    currentDisplay.reset();
    testPicture = false;
    if (callbacks.onChange) callbacks.onChange();
}

void FakeViewerSession::useAgents() {
    agents = true;
    if (callbacks.onChange) callbacks.onChange();
}

void FakeViewerSession::end() {
    // Only reports the end, with this session's identifier; the display and the other fields stay
    // as they were.
    if (callbacks.onEnd) callbacks.onEnd(sessionID);
}

std::vector<ControlMessage> FakeViewerSession::sentControls() const {
    std::vector<ControlMessage> messages;
    for (const auto& payload : sent) {
        auto decoded = Wire::decode<ControlMessage>(payload);
        // Payloads that don't decode as a control message are left out, so the result can be
        // shorter than `sent` and positions in the two need not agree.
        if (decoded.ok()) messages.push_back(std::move(decoded.value()));
    }
    return messages;
}

std::vector<HostInfo> FakeViewerSession::sentHostInfos() const {
    std::vector<HostInfo> infos;
    for (const auto& message : sentControls()) {
        if (auto info = message.as<HostInfo>()) infos.push_back(*info);
    }
    return infos;
}

// Picks the session in a fixed order: one the test queued, else one modelled on the channel, else
// a generic "Viewer". The Mac's name and the flags are set on all three kinds.
std::shared_ptr<ViewerSessionPort> FakeViewerSessionFactory::make(std::shared_ptr<SecureChannel> channel,
                                                                  std::shared_ptr<HostFlags> flags,
                                                                  const std::string& macName) {
    std::shared_ptr<FakeViewerSession> session;
    if (queued.empty() && channel) {
        session = std::make_shared<FakeViewerSession>(channel->peer().name, channel->keyID());
        // Replaces the random device made by the constructor with the channel's peer, so the
        // session has the identity of the viewer that connected.
        session->device = channel->peer();
    } else if (queued.empty()) {
        session = std::make_shared<FakeViewerSession>("Viewer", "key");
    } else {
        // A queued session goes first even when there is a channel, and keeps the device and key
        // the test gave it. Sessions are handed out in the order they were queued.
        session = queued.front();
        queued.pop_front();
    }
    session->macName = macName;
    session->flags = std::move(flags);
    made.push_back(session);
    return session;
}

void RecordingAgentHost::apply(AgentHostSettings settings) {
    std::lock_guard guard(lock_);
    if (journal) journal->push_back("apply");
    applied_.push_back(std::move(settings));
}

// Replaces the earlier hook; an empty function removes it, and hasRecordHook() then returns false.
void RecordingAgentHost::setOnRecord(std::function<void(const AgentRunRecord&)> onRecord) {
    std::lock_guard guard(lock_);
    if (journal) journal->push_back("onRecord");
    onRecord_ = std::move(onRecord);
}

void RecordingAgentHost::stopFromMac(const Uuid& run) {
    std::lock_guard guard(lock_);
    stopped_.push_back(run);
}

// Returns at once and records nothing, so stoppedFromMac() doesn't show such a call.
void RecordingAgentHost::stopAllAndWait(std::string) {}

std::vector<AgentHostSettings> RecordingAgentHost::applied() const {
    std::lock_guard guard(lock_);
    return applied_;
}

std::vector<Uuid> RecordingAgentHost::stoppedFromMac() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

bool RecordingAgentHost::hasRecordHook() const {
    std::lock_guard guard(lock_);
    return onRecord_ != nullptr;
}

// Plays the part of an agent run that reports its record. Without a hook the record is dropped.
void RecordingAgentHost::report(const AgentRunRecord& record) {
    std::function<void(const AgentRunRecord&)> callback;
    {
        std::lock_guard guard(lock_);
        callback = onRecord_;
    }
    if (callback) callback(record);
}

std::vector<AgentRunRecord> MemoryRunLog::appended() const {
    std::lock_guard guard(lock_);
    return appended_;
}

std::vector<AgentRunRecord> MemoryRunLog::recent(std::size_t limit) {
    std::lock_guard guard(lock_);
    // Takes from the front of `stored` as the test arranged it, without sorting: of 5 records a
    // limit of 2 gives the first 2, and a limit of 10 gives all 5.
    std::vector<AgentRunRecord> result(stored.begin(), stored.begin() + std::min(limit, stored.size()));
    return result;
}

void MemoryRunLog::append(AgentRunRecord record) {
    std::lock_guard guard(lock_);
    // Goes to a list separate from `stored`, so appended records show up in appended() but not in
    // recent().
    appended_.push_back(std::move(record));
}

}  // namespace vestrel::test
