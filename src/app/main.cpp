// vestrel-host: builds every component over this computer's real services,
// hands them to the host model and runs the Qt event loop.

#include <QApplication>

#include <csignal>
#include <memory>

#include "agents/agent_host.hpp"
#include "agents/agent_run_log.hpp"
#include "app/canberra_pairing_sound.hpp"
#include "app/host_app.hpp"
#include "app/process_table.hpp"
#include "app/qt_main_actor.hpp"
#include "app/qt_pairing_panel.hpp"
#include "app/qt_pasteboard.hpp"
#include "app/quit_signals.hpp"
#include "app/window_mask.hpp"
#include "base/log.hpp"
#include "connection/host_server.hpp"
#include "connection/key_ring.hpp"
#include "connection/trust_store.hpp"
#include "mac/mac_environment.hpp"
#include "mac/permissions.hpp"
#include "model/agent_ports.hpp"
#include "model/host_model.hpp"
#include "model/host_server_port.hpp"
#include "model/key_ring_port.hpp"
#include "model/relay_client_port.hpp"
#include "model/system_computer_facts.hpp"
#include "model/viewer_session_factory.hpp"
#include "platform/clipboard_reader.hpp"
#include "platform/file_cloud_key_value_store.hpp"
#include "platform/display_sleep_inhibitor.hpp"
#include "platform/file_user_defaults.hpp"
#include "platform/keychain.hpp"
#include "platform/network_path_monitor.hpp"
#include "platform/screen_change_monitor.hpp"
#include "platform/screen_grabber.hpp"
#include "platform/session_events.hpp"
#include "platform/sound_capture.hpp"
#include "session/capture_mask.hpp"
#include "session/screen_capture_source.hpp"
#include "session/shareable_content.hpp"
#include "ui/agent_command_editor.hpp"
#include "ui/desktop_ports.hpp"
#include "ui/ui_style.hpp"

using namespace vestrel;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    installAppearance(application);  // the style, fonts and symbol theme every view is drawn with

    auto mainActor = std::make_shared<QtMainActor>();
    auto defaults = std::make_shared<FileUserDefaults>();
    auto cloud = std::make_shared<FileCloudKeyValueStore>();
    FileKeychain keychain;
    TrustStore trustStore(keychain, *defaults, *cloud);

    MacEnvironment environment = systemMacEnvironment();
    environment.defaults = defaults;
    environment.deviceID = [&trustStore] { return trustStore.deviceID(); };

    AgentHost::Options agentOptions;
    agentOptions.powerInhibitor = environment.power;
    auto agentHost = AgentHost::create(agentOptions);
    auto runLog = std::make_shared<AgentRunLog>();
    // One clock for every component's timers.
    auto scheduler = std::make_shared<QueueScheduler>();
    HostServerOptions serverOptions;
    serverOptions.scheduler = scheduler;
    auto server = HostServer::make(makeMdnsAdvertiser(), serverOptions);

    // The host's own windows (the pairing code among them) are blacked out of
    // every captured frame and peek.
    auto windowMask = std::make_shared<AppWindowMask>();
    ViewerSession::Services sessionServices;
    sessionServices.environment = environment;
    sessionServices.mainActor = mainActor;
    sessionServices.pasteboard = std::make_shared<QtPasteboard>(makeX11ClipboardReader());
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

    auto pairingPanel = std::make_shared<QtPairingPanel>();
    auto facts = makeSystemComputerFacts(environment);

    HostModelServices services;
    services.mainActor = mainActor;
    services.scheduler = scheduler;
    services.defaults = defaults;
    services.cloud = cloud;
    services.facts = facts;
    services.server = makeHostServerPort(server);
    services.makeKeyRing = [&trustStore](bool trustsAccount) {
        return makeKeyRingPort(std::make_shared<KeyRing>(trustStore, trustsAccount));
    };
    services.relayRoom = [&trustStore] { return trustStore.relayRoom(); };
    services.relayClients = makeRelayClientFactory();
    services.sessions = makeViewerSessionFactory(agentHost, sessionServices);
    services.agentHost = makeAgentHostPort(agentHost);
    services.runLog = makeRunLogPort(runLog);
    services.power = environment.power;
    services.displayPower = std::make_shared<DisplaySleepInhibitor>(environment.power);
    services.screenChanges = std::make_shared<XRandrScreenChangeMonitor>();
    services.sessionEvents = std::make_shared<LogindSessionEvents>();
    services.pairingPanel = pairingPanel;
    services.pairingSound = std::make_shared<CanberraPairingSound>();
    services.pathMonitor = NetlinkPathMonitor::create();
    auto model = HostModel::make(std::move(services));
    pairingPanel->setModel(model);

    HostApp::Parts parts;
    parts.mainActor = mainActor;
    parts.processes = std::make_shared<ProcProcessTable>();
    parts.defaults = defaults;
    parts.facts = facts;
    parts.model = model;
    parts.agents = agentHost;
    parts.permissions.screenRecording = [environment] { requestScreenRecording(environment); };
    parts.permissions.accessibility = [environment] { requestAccessibility(environment); };
    parts.menu.agents.panel = std::make_shared<AgentCommandPanel>(makeQtFileChooser());
    parts.menu.agents.revealer = makeDesktopFileRevealer();
    parts.menu.agents.runLogFile = runLog->url();
    parts.menu.requestScreenRecording = parts.permissions.screenRecording;
    parts.menu.requestAccessibility = parts.permissions.accessibility;
    parts.menu.quit = [] { QCoreApplication::quit(); };
    parts.menu.appVersion = facts->appVersion();
    HostApp app(std::move(parts));

    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&app] { app.quit(); });
    QuitSignals quitSignals([](int) { QCoreApplication::quit(); });

    mainActor->post([&app] { app.finishLaunching(); });
    int status = application.exec();
    server->stopAndWait();  // quitting: the connections close before the process ends
    return status;
}
