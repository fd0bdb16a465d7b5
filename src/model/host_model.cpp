/*
 * Builds the host model from its services, loads the owner's settings from the user defaults and
 * carries out changes to them. Construction copies the status port's latest reading into the
 * fields, makes the two keep-awake assertions, then registers the defaults before reading any
 * setting and making the key ring. Because it assigns fields directly, no observer is told and no
 * setter's side effect runs. Later changes come through the setters, which check for the main
 * actor, store the value, write it to the defaults and only then act on it. The model must be
 * owned by a shared pointer before its status reports are installed, so it is made in two steps.
 */
#include "model/host_model.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"
#include "platform/network_path_monitor.hpp"

namespace vestrel {
namespace {

constexpr const char* kDefaultMacName = "Mac";

// A stored value of another type reads as the default; the stored bytes stay
// untouched until the owner changes that setting.
bool readBool(const UserDefaults& defaults, const char* key, bool fallback) {
    // A missing value gives the fallback silently, while one of the wrong type also logs a
    // warning. There is no conversion: a stored number 1 is not a boolean, so it gives the
    // fallback and not true.
    auto value = defaults.object(key);
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    hostLog().warn("The setting \"{}\" isn't a yes/no value; using its default", key);
    return fallback;
}

// Only the type is checked here, not whether the number makes sense for the setting; a caller with
// a lower limit applies it to the result, as readSettings does for the agent time limit.
std::int64_t readInteger(const UserDefaults& defaults, const char* key, std::int64_t fallback) {
    auto value = defaults.object(key);
    if (!value) return fallback;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
    if (value->is_number_float()) {
        // The cast drops the fraction towards zero, so 90.7 reads as 90. Casting a double outside
        // the 64-bit range is undefined behaviour, so the bounds sit just inside that range (about
        // 9.22e18), and NaN, infinity or 1e19 end in the fallback.
        double number = value->get<double>();
        // Whole seconds, as a stored fraction reads; out-of-range values are not numbers we can use.
        if (std::isfinite(number) && number > -9.2e18 && number < 9.2e18) return static_cast<std::int64_t>(number);
    }
    hostLog().warn("The setting \"{}\" isn't a whole number; using its default", key);
    return fallback;
}

// An empty result covers a missing value, a value of another type and a stored empty text alike;
// callers can't tell them apart.
std::string readString(const UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    hostLog().warn("The setting \"{}\" isn't text; reading it as empty", key);
    return {};
}

}  // namespace

std::string productNameForKind(MacKind kind) {
    // With no default label, compilers can warn when a new MacKind has no name here. The return
    // after the switch covers a value that matches no enumerator.
    switch (kind) {
        case MacKind::macBookPro: return "MacBook Pro";
        case MacKind::macBookAir: return "MacBook Air";
        case MacKind::macBook: return "MacBook";
        case MacKind::iMac: return "iMac";
        case MacKind::macMini: return "Mac mini";
        case MacKind::macStudio: return "Mac Studio";
        case MacKind::macPro: return "Mac Pro";
        case MacKind::unknown: return "Mac";
    }
    return "Mac";
}

// An unknown kind counts as a desktop, which also decides its default for keepMacAwake: true.
bool isLaptopKind(MacKind kind) {
    return kind == MacKind::macBookPro || kind == MacKind::macBookAir || kind == MacKind::macBook;
}

std::shared_ptr<HostModel> HostModel::make(Services services) {
    // The constructor is private, so make_shared can't reach it. The reports hold the model
    // weakly, and weak_from_this is empty until a shared pointer owns the object, so they can't be
    // installed from the constructor.
    std::shared_ptr<HostModel> model(new HostModel(std::move(services)));
    model->installStatusReports();
    return model;
}

// The facts, defaults, status and makeKeyRing services are used without a check and must be set.
// Power, background, displayPower and relayRoom may be left out.
HostModel::HostModel(Services services) : services_(std::move(services)) {
    services_.scheduler = requireScheduler(std::move(services_.scheduler), "HostModel");
    if (!services_.power) services_.power = systemPowerInhibitor();
    if (!services_.background) {
        services_.background = [](Job job) { boost::asio::post(sharedWorkerPool(), std::move(job)); };
    }
    auto& facts = *services_.facts;
    auto& defaults = *services_.defaults;

    // The order follows the components' dependencies; no setter's side effect
    // runs here. The computer's first values are the reading its owner took.
    const ComputerSnapshot first = services_.status->latest();
    canRecordScreen_ = first.canRecordScreen;
    canControl_ = first.canControl;
    // One status becomes two flags that are never both true: enabled sets the first,
    // requiresApproval the second, and any other status leaves both false.
    opensAtLogin_ = first.loginItem == LoginItemStatus::enabled;
    opensAtLoginNeedsApproval_ = first.loginItem == LoginItemStatus::requiresApproval;
    macName_ = first.computerName.value_or(kDefaultMacName);
    isOnConsole_ = first.isOnConsole;
    onACPower_ = first.isOnACPower;
    // Read before the product name and the keepMacAwake default, which are both derived from it.
    kind_ = facts.kind();
    productName_ = facts.productName().value_or(productNameForKind(kind_));
    symbol_ = facts.kindSymbol();

    flags_ = std::make_shared<HostFlags>();
    server_ = services_.server;
    keepAwake_ = std::make_unique<KeepAwake>(KeepAwake::kPreventUserIdleDisplaySleep,
                                             KeepAwake::kViewerConnectedReason,
                                             services_.displayPower ? services_.displayPower : services_.power);
    reachable_ = std::make_unique<KeepAwake>(KeepAwake::kPreventUserIdleSystemSleep, KeepAwake::kReachableReason,
                                             services_.power);
    if (services_.relayRoom) {
        auto room = services_.relayRoom();
        if (room.ok()) {
            relayRoom_ = room.value();
        } else {
            // Never an empty room: the relay would register a room no device knows.
            hostLog().error("Couldn't read this Mac's relay room, so the relay won't be used until Vestrel Host "
                            "starts again: {}",
                            room.error().message);
            relayRoomProblem_ = room.error().message;
        }
    }
    agentHost_ = services_.agentHost;
    agentLog_ = services_.runLog;

    // The fallbacks passed to the reads below repeat these values, so a setting of the wrong type
    // ends up the same as a missing one. Change both places together.
    defaults.registerDefaults({
        {Keys::trustAccountDevices, true},
        {Keys::keepAwake, true},
        {Keys::agentTimeLimit, kDefaultAgentTimeLimit},
        {Keys::keepMacAwake, !isLaptopKind(kind_)},
    });
    trustAccountDevices_ = readBool(defaults, Keys::trustAccountDevices, true);
    keepAwakeWhileConnected_ = readBool(defaults, Keys::keepAwake, true);
    keepsMacAwake_ = readBool(defaults, Keys::keepMacAwake, !isLaptopKind(kind_));
    keepsMacAwakeOnPowerOnly_ = readBool(defaults, Keys::keepMacAwakeOnPowerOnly, false);
    alwaysShowTestPicture_ = readBool(defaults, Keys::alwaysShowTestPicture, false);

    keyRing_ = services_.makeKeyRing(readBool(defaults, Keys::trustAccountDevices, true));
    pairedDevices_ = keyRing_->issued();

    readSettings();
}

// Nothing of the model's keeps running without it: no watchers, no
// reconnecting relay client, no path updates.
HostModel::~HostModel() { stop(); }

void HostModel::stop() {
    // Quitting calls this and the destructor calls it again; the flag makes the second call do
    // nothing. The relay client and the heartbeat are checked for null because a model that was
    // never started has neither.
    if (std::exchange(stopped_, true)) return;
    stopSystemEvents();
    services_.status->stop();  // a reading in flight ends on its own; nothing waits for it
    if (relay_) relay_->stop();
    if (services_.pathMonitor) services_.pathMonitor->stop();
    if (heartbeat_) heartbeat_->cancel();
}

void HostModel::readSettings() {
    auto& defaults = *services_.defaults;
    agentsEnabled_ = readBool(defaults, Keys::agentsEnabled, false);
    // A stored 3 becomes 10, and a missing value becomes 600. The template argument is spelled out
    // because the constant is an int and the setting a 64-bit integer.
    agentTimeLimit_ =
        std::max<std::int64_t>(kMinimumAgentTimeLimit, readInteger(defaults, Keys::agentTimeLimit, kDefaultAgentTimeLimit));

    agentCommands_.clear();
    if (auto stored = defaults.object(Keys::agentCommands)) {
        // Starts as an error, so a stored value that is neither a list nor text takes the same
        // path as one that fails to decode. A list is dumped back to text because the decoder
        // takes text.
        Result<std::vector<AgentCommand>> commands = makeError("not a list of commands");
        if (stored->is_array()) {
            commands = decodeAgentCommands(stored->dump());
        } else if (stored->is_string()) {
            commands = decodeAgentCommands(stored->get<std::string>());
        }
        if (commands.ok()) {
            agentCommands_ = std::move(commands.value());
        } else {
            // Kept aside before any save can overwrite the owner's list.
            defaults.set(Keys::agentCommandsUnreadable, *stored);
            hostLog().error("The stored agent commands can't be read ({}); starting with none and keeping them as "
                            "\"{}\"",
                            commands.error().message, Keys::agentCommandsUnreadable);
        }
    }

    relayURL_ = readString(defaults, Keys::relayURL);
    // The name is read only when there is a link, so one left in the defaults without a link isn't
    // picked up.
    relaySetUpBy_.reset();
    if (!relayURL_.empty()) {
        auto setUpBy = defaults.object(Keys::relaySetUpBy);
        if (setUpBy && setUpBy->is_string()) relaySetUpBy_ = setUpBy->get<std::string>();
    }
}

void HostModel::assertOnMainActor() const {
    // A build with NDEBUG drops this check, so callers can't rely on it to stop a call from
    // another thread.
    assert(services_.mainActor->isCurrent() && "HostModel used off the main actor");
}

ObservationToken HostModel::observe(Property property, std::function<void()> onChange) {
    return signals_.subscribe(property, std::move(onChange));
}

bool HostModel::isLaptop() const { return isLaptopKind(kind_); }

// ---- Settings ----

void HostModel::setTrustAccountDevices(bool trust) {
    assertOnMainActor();
    store(trustAccountDevices_, trust, Property::trustAccountDevices);
    services_.defaults->set(Keys::trustAccountDevices, trust);
    // Comes before the disconnects, so the ring has its new trust setting by the time the sessions
    // are closed.
    keyRing_->setTrustsAccount(trust);
    if (!trust) {
        // Revoked trust ends the access it granted: sessions opened with an
        // account key (any key that isn't an issued one) are closed.
        auto issued = keyRing_->issued();
        // With issued keys A and B, a session on A stays and one on C is closed. The lambda refers
        // to the local list, so it is valid only during this call and must not be kept.
        disconnectSessionsWithKey(
            [&issued](const std::string& keyID) {
                return std::none_of(issued.begin(), issued.end(),
                                    [&keyID](const PairedDevice& key) { return key.keyID == keyID; });
            },
            noLongerKnownMessage());
    }
}

void HostModel::setKeepAwakeWhileConnected(bool keep) {
    assertOnMainActor();
    store(keepAwakeWhileConnected_, keep, Property::keepAwakeWhileConnected);
    services_.defaults->set(Keys::keepAwake, keep);
    updateDisplayKeepAwake();
}

void HostModel::setKeepsMacAwake(bool keep) {
    assertOnMainActor();
    store(keepsMacAwake_, keep, Property::keepsMacAwake);
    services_.defaults->set(Keys::keepMacAwake, keep);
    updateSystemKeepAwake();
}

void HostModel::setKeepsMacAwakeOnPowerOnly(bool onPowerOnly) {
    assertOnMainActor();
    store(keepsMacAwakeOnPowerOnly_, onPowerOnly, Property::keepsMacAwakeOnPowerOnly);
    services_.defaults->set(Keys::keepMacAwakeOnPowerOnly, onPowerOnly);
    updateSystemKeepAwake();
}

void HostModel::setAlwaysShowTestPicture(bool always) {
    assertOnMainActor();
    store(alwaysShowTestPicture_, always, Property::alwaysShowTestPicture);
    services_.defaults->set(Keys::alwaysShowTestPicture, always);
    // Applies the permissions already known again, so the choice takes effect at once; the fresh
    // reading asked for next comes back later.
    applyPermissions(canRecordScreen_, canControl_);
    refreshPermissions();
}

void HostModel::setRelayURL(std::string link) {
    assertOnMainActor();
    // Setting the same link again stops here, so it doesn't disturb the relay connection. After
    // the move the parameter no longer holds the link, which is why the next line writes the
    // field.
    if (!store(relayURL_, std::move(link), Property::relayURL)) return;
    services_.defaults->set(Keys::relayURL, relayURL_);
    // Connects before telling the viewers, so their host information is sent after the relay has
    // been switched to the new link.
    connectRelay();
    broadcastHostInfo();
}

void HostModel::setAgentsEnabled(bool enabled) {
    assertOnMainActor();
    if (store(agentsEnabled_, enabled, Property::agentsEnabled)) saveAgentSettings();
}

void HostModel::setAgentTimeLimit(std::int64_t seconds) {
    assertOnMainActor();
    if (store(agentTimeLimit_, seconds, Property::agentTimeLimit)) saveAgentSettings();
}

void HostModel::setOpensAtLogin(bool on) {
    assertOnMainActor();
    services_.status->setOpenAtLogin(on);
}

}  // namespace vestrel

// Covers the same fields as Viewer's equality, so equal viewers hash alike. A field that equality
// ignores must not be added here.
std::size_t std::hash<vestrel::HostModel::Viewer>::operator()(const vestrel::HostModel::Viewer& viewer) const noexcept {
    using vestrel::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, std::hash<vestrel::Uuid>{}(viewer.id));
    hashCombine(seed, std::hash<std::string>{}(viewer.name));
    // The enum's value is used as an index into the names, so the platform must be a declared
    // enumerator with an entry in that table.
    auto platform = vestrel::EnumNames<vestrel::DevicePlatform>::names[static_cast<std::size_t>(viewer.platform)];
    hashCombine(seed, std::hash<std::string_view>{}(platform));
    hashCombine(seed, std::hash<std::int64_t>{}(viewer.since.time_since_epoch().count()));
    hashCombine(seed, std::hash<std::string>{}(viewer.display));
    hashCombine(seed, std::hash<bool>{}(viewer.isTestPicture));
    hashCombine(seed, std::hash<bool>{}(viewer.isPeerToPeer));
    hashCombine(seed, std::hash<bool>{}(viewer.isRelayed));
    hashCombine(seed, std::hash<std::string>{}(viewer.keyID));
    return seed;
}
