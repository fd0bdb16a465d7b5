#include "app/system_host.hpp"

#include <QCoreApplication>

#include "agents/agent_host.hpp"
#include "agents/agent_run_log.hpp"
#include "app/canberra_pairing_sound.hpp"
#include "app/host_app.hpp"
#include "app/process_table.hpp"
#include "app/qt_main_actor.hpp"
#include "app/qt_pairing_panel.hpp"
#include "app/qt_pasteboard.hpp"
#include "app/window_mask.hpp"
#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "connection/host_server.hpp"
#include "connection/key_ring.hpp"
#include "connection/trust_store.hpp"
#include "mac/computer_status.hpp"
#include "mac/mac_environment.hpp"
#include "mac/permissions.hpp"
#include "mac/system_computer_reads.hpp"
#include "model/agent_ports.hpp"
#include "model/computer_status_port.hpp"
#include "model/host_model.hpp"
#include "model/host_server_port.hpp"
#include "model/key_ring_port.hpp"
#include "model/relay_client_port.hpp"
#include "model/system_computer_facts.hpp"
#include "model/viewer_session_factory.hpp"
#include "platform/clipboard_reader.hpp"
#include "platform/file_cloud_key_value_store.hpp"
#include "platform/display_server.hpp"
#include "platform/display_sleep_inhibitor.hpp"
#include "platform/file_user_defaults.hpp"
#include "platform/keychain.hpp"
#include "platform/mdns_advertiser.hpp"
#include "platform/network_path_monitor.hpp"
#include "platform/power_inhibitor.hpp"
#include "platform/screen_change_monitor.hpp"
#include "platform/screen_grabber.hpp"
#include "platform/session_events.hpp"
#include "platform/sound_capture.hpp"
#include "session/capture_mask.hpp"
#include "session/input/spare_keys.hpp"
#include "session/screen_capture_source.hpp"
#include "session/shareable_content.hpp"
#include "ui/agent_command_editor.hpp"
#include "ui/desktop_ports.hpp"

namespace vestrel {

SystemHost::SystemHost() {
    mainActor_ = std::make_shared<QtMainActor>();
    // The one clock and timer source of every component, the model and the
    // windows: nothing here keeps time of its own.
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QueueScheduler>();
    defaults_ = std::make_shared<FileUserDefaults>(scheduler);
    cloud_ = std::make_shared<FileCloudKeyValueStore>(scheduler);
    keychain_ = std::make_unique<FileKeychain>();
    trustStore_ = std::make_unique<TrustStore>(*keychain_, *defaults_, *cloud_);
    auto& mainActor = mainActor_;
    const MainActorTimers timers{scheduler, mainActor};
    auto& defaults = defaults_;
    auto& cloud = cloud_;
    TrustStore* trustStore = trustStore_.get();

    MacEnvironment environment = systemMacEnvironment();
    environment.defaults = defaults;
    environment.deviceID = [trustStore] { return trustStore->deviceID(); };

    // The computer's status: permissions, login item, console, power, name,
    // the status snapshot and readiness, read on its own queue over one kept
    // X connection (and the login session's one bus connection). The first
    // reading is taken here, before the event loop runs: the model starts from it.
    MacEnvironment statusEnvironment = environment;
    statusEnvironment.displays = std::make_shared<X11DisplayServer>(std::string(), X11DisplayServer::Connection::kept);
    auto computerStatus = ComputerStatus::make(makeSystemComputerReads(statusEnvironment), scheduler);
    computerStatus->readNow();

    AgentHost::Options agentOptions;
    agentOptions.scheduler = scheduler;
    agentOptions.powerInhibitor = environment.power;
    agents_ = AgentHost::create(agentOptions);
    runLog_ = std::make_shared<AgentRunLog>();
    HostServerOptions serverOptions;
    serverOptions.scheduler = scheduler;
    server_ = HostServer::make(makeMdnsAdvertiser(), serverOptions);
    auto& agentHost = agents_;
    auto& runLog = runLog_;
    auto& server = server_;

    // The host's own windows (the pairing code among them) are blacked out of
    // every captured frame and peek.
    auto windowMask = std::make_shared<AppWindowMask>();
    ViewerSession::Services sessionServices;
    sessionServices.environment = environment;
    sessionServices.scheduler = scheduler;
    sessionServices.mainActor = mainActor;
    sessionServices.macStatus = [computerStatus](std::function<void(const MacStatus&)> use) {
        computerStatus->whenStatus(std::move(use));
    };
    sessionServices.pasteboard = std::make_shared<QtPasteboard>(makeX11ClipboardReader());
    // One set of spare keycodes for every viewer's typing, emptied at quit.
    auto spareKeys = SpareKeys::make(scheduler);
    sessionServices.spareKeys = spareKeys;
    sessionServices.makeScreenSource = [windowMask]() -> std::shared_ptr<FrameSource> {
        return std::make_shared<ScreenCaptureSource>(
            ShareableContent::shared(),
            [windowMask]() -> Result<std::unique_ptr<ScreenGrabber>> {
                auto grabber = openX11ScreenGrabber();
                if (!grabber) return grabber;
                return maskedScreenGrabber(std::move(*grabber), windowMask);
            },
            [] { return openPulseMonitorCapture(); });
    };
    // Every session's peeks go through one source: one grabber and one image
    // shared with the X server, however many viewers peek.
    sessionServices.peekScreenSource = [peeks = sessionServices.makeScreenSource()] { return peeks; };

    pairingPanel_ = std::make_shared<QtPairingPanel>(timers);
    auto& pairingPanel = pairingPanel_;
    auto facts = makeSystemComputerFacts(environment);

    HostModelServices services;
    services.mainActor = mainActor;
    services.scheduler = scheduler;
    services.defaults = defaults;
    services.cloud = cloud;
    services.facts = facts;
    services.status = makeComputerStatusPort(computerStatus);
    services.server = makeHostServerPort(server);
    services.makeKeyRing = [this, trustStore, scheduler](bool trustsAccount) {
        auto keyRing = std::make_shared<KeyRing>(*trustStore, trustsAccount,
                                                 [scheduler] { return scheduler->wallNow(); }, scheduler);
        keyRings_.push_back(keyRing);
        return makeKeyRingPort(std::move(keyRing));
    };
    services.relayRoom = [trustStore] { return trustStore->relayRoom(); };
    services.relayClients = makeRelayClientFactory({scheduler, std::nullopt});
    services.sessions = makeViewerSessionFactory(agentHost, sessionServices);
    services.agentHost = makeAgentHostPort(agentHost);
    services.runLog = makeRunLogPort(runLog);
    // logind and the desktop answer on a queue of their own, never on the main actor.
    services.power = queuedPowerInhibitor(environment.power);
    services.displayPower = queuedPowerInhibitor(std::make_shared<DisplaySleepInhibitor>(environment.power));
    services.screenChanges = std::make_shared<XRandrScreenChangeMonitor>();
    services.sessionEvents = std::make_shared<LogindSessionEvents>();
    services.pairingPanel = pairingPanel;
    services.pairingSound = std::make_shared<CanberraPairingSound>();
    services.pathMonitor = NetlinkPathMonitor::create(scheduler);
    model_ = HostModel::make(std::move(services));
    auto& model = model_;

    HostApp::Parts parts;
    parts.mainActor = mainActor;
    parts.scheduler = scheduler;
    parts.processes = std::make_shared<ProcProcessTable>();
    parts.defaults = defaults;
    parts.refreshDisplayNames = [computerStatus] { computerStatus->refreshDisplayNames(); };
    parts.model = model;
    parts.agents = agentHost;
    parts.runLog = runLog;
    parts.cloud = cloud;
    parts.stopServing = [server, spareKeys] {
        server->stopAndWait();
        spareKeys->restoreAllAndClose();
    };
    parts.permissions.screenRecording = [environment] { requestScreenRecording(environment); };
    parts.permissions.accessibility = [environment] { requestAccessibility(environment); };
    parts.menu.agents.panel = std::make_shared<AgentCommandPanel>(makeQtFileChooser());
    revealer_ = makeDesktopFileRevealer();
    parts.menu.agents.revealer = revealer_;
    parts.menu.agents.runLogFile = runLog->url();
    parts.menu.requestScreenRecording = parts.permissions.screenRecording;
    parts.menu.requestAccessibility = parts.permissions.accessibility;
    parts.menu.quit = [] { QCoreApplication::quit(); };
    parts.menu.appVersion = facts->appVersion();
    // "Last used …" and the runs' start times measured on the same clock as the records.
    parts.menu.now = [scheduler] { return scheduler->wallNow(); };
    parts.menu.agents.now = parts.menu.now;
    app_ = std::make_unique<HostApp>(std::move(parts));
}

SystemHost::~SystemHost() {
    // Whatever still holds a key ring (a job dropped at quit, a pairing
    // request never shown), it writes nothing through the trust store once
    // the store is gone: its last save is stored here, and then no more.
    for (const auto& weak : keyRings_) {
        if (auto keyRing = weak.lock()) keyRing->close();
    }
}

void SystemHost::showLog() { revealer_->reveal(runLog_->url()); }

}  // namespace vestrel
