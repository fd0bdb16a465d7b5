// The built vestrel-host program, driven from outside as its owner and a
// viewer would: on a private X server, with a home of its own. A new device
// asks to pair, the owner clicks "Allow" in the pairing panel once it is
// enabled, the device connects with its key and receives the screen; from the
// tray icon's menu (or the menu window where no tray runs) the owner
// disconnects it.

#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include <signal.h>

#include "agents/agent_command.hpp"
#include "agents/agent_run_log.hpp"
#include "app/menu_window.hpp"
#include "app/qt_pairing_panel.hpp"
#include "platform/file_user_defaults.hpp"
#include "platform/owner_consent.hpp"
#include "support/fixture_folder.hpp"
#include "support/host_program.hpp"
#include "support/model_harness.hpp"
#include "support/private_xvfb.hpp"
#include "support/qt_application.hpp"
#include "support/required_service.hpp"
#include "support/test_viewer.hpp"
#include "support/tray_host.hpp"
#include "support/x_desktop.hpp"
#include "ui/menu_content.hpp"
#include "ui/ui_style.hpp"
#include "wire/control_message.hpp"
#include "wire/stream_payloads.hpp"


namespace vestrel {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;  // a loaded two-core machine starts a sanitized Qt program slowly

// Where a widget named `objectName` sits inside its window, laid out here
// by the same code the program runs (same style, fonts in pixels).
template <class Button>
QRect placeIn(QWidget& window, const char* objectName) {
    window.layout()->activate();
    auto* button = window.findChild<Button*>(QString::fromLatin1(objectName));
    if (!button) return {};
    return QRect(button->mapTo(&window, QPoint(0, 0)), button->size());
}

// The pairing panel's "Allow" button for a request from `deviceName`.
QRect allowButtonInPanel(const std::string& deviceName) {
    test::ModelHarness harness;
    auto model = harness.makeModel();
    QtPairingPanel panel(harness.timers());
    PeerInfo peer = test::testViewerIdentity(deviceName);
    harness.askToPair(*model, Uuid::random(), peer, "123456", [](bool) {});
    panel.show(model, *model->pairing());
    const QRect place = placeIn<QPushButton>(*panel.holder().window(), "allowButton");
    panel.close();
    return place;
}

// The first viewer row's disconnect button in the menu, with one viewer
// connected: where it is, and what it looks like.
struct Picture {
    QRect place;
    QImage image;
};
Picture disconnectButtonInMenu(const std::string& viewerName) {
    test::ModelHarness harness;
    auto model = harness.makeModel();
    harness.connect(*model, viewerName, "key-1")->streamDisplay("Screen");
    harness.runMain();
    MenuWindow menu(false);
    menu.makeContent = [&] { return new MenuContent(model, MenuServices{}); };
    menu.showWindow();
    Picture picture;
    picture.place = placeIn<QToolButton>(*menu.holder().window(), "disconnect");
    if (auto* button = menu.holder().window()->findChild<QToolButton*>(QStringLiteral("disconnect")))
        picture.image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    menu.hide();
    return picture;
}

// Whether the screen shows `image` at (x, y): nearly every pixel within a
// few steps of each colour.
bool screenShows(test::XDesktop& desktop, int x, int y, const QImage& image) {
    const auto shown = desktop.pixels(x, y, image.width(), image.height());
    if (shown.size() != static_cast<std::size_t>(image.width()) * image.height()) return false;
    std::size_t close = 0;
    for (int row = 0; row < image.height(); ++row) {
        for (int column = 0; column < image.width(); ++column) {
            const QRgb want = image.pixel(column, row);
            const std::uint32_t got = shown[static_cast<std::size_t>(row) * image.width() + column];
            const bool near = std::abs(qRed(want) - static_cast<int>((got >> 16) & 0xFF)) <= 16 &&
                              std::abs(qGreen(want) - static_cast<int>((got >> 8) & 0xFF)) <= 16 &&
                              std::abs(qBlue(want) - static_cast<int>(got & 0xFF)) <= 16;
            close += near ? 1 : 0;
        }
    }
    return close * 10 >= shown.size() * 9;
}

class HostProgramE2E : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        if (!xvfb.name().empty()) desktop = std::make_unique<test::XDesktop>(xvfb.name());
    }

    void TearDown() override {
        if (host && HasFailure()) std::cerr << "--- the host's output ---\n" << host->output() << "---\n";
        host.reset();
        stopTray();
    }

    // The program with the welcome done and both permissions granted, as an
    // owner who set it up before has it.
    // `settings` adds the test's own.
    bool startHost(const std::function<void(UserDefaults&)>& settings = {}) {
        host = std::make_unique<test::HostProgram>(VESTREL_HOST_PROGRAM, folder.path() / "home", xvfb.name());
        auto defaults =
            std::make_shared<FileUserDefaults>(std::make_shared<QueueScheduler>(),
                                               host->configHome() / "Quintar Host" / "defaults.json");
        defaults->set("didWelcome", true);
        OwnerConsent consent(defaults);
        consent.record(Permission::screenRecording);
        consent.record(Permission::accessibility);
        if (settings) settings(*defaults);
        if (!defaults->flush()) return false;
        if (!host->start()) return false;
        auto listening = test::waitFor([&] { return host->listeningPort(); }, kDeadline);
        if (!listening) return false;
        port = *listening;
        return true;
    }

    // A window of the program on the screen, matched by its size.
    std::optional<test::XWindowInfo> hostWindow(int width, int height) {
        for (const auto& window : desktop->viewableWindows()) {
            if (window.pid == host->pid() && window.id == window.topLevel && window.width == width &&
                window.height == height)
                return window;
        }
        return std::nullopt;
    }

    // A new device pairs, the owner clicking "Allow" once the panel enables
    // it; the issued key identifier and key.
    std::optional<std::pair<std::string, SymmetricKey>> pairThroughThePanel() {
        auto viewer = test::TestViewer::connect(port, identity);
        if (!viewer) return std::nullopt;
        auto code = viewer->beginPairing();
        EXPECT_TRUE(code) << code.error().message;
        if (!code) return std::nullopt;

        const QRect allow = allowButtonInPanel(identity.name);
        EXPECT_TRUE(allow.isValid());
        auto panel = test::waitFor(
            [&] { return hostWindow(Metrics::pairingWidth, Metrics::pairingHeight); }, kDeadline);
        EXPECT_TRUE(panel) << "the pairing panel never showed";
        if (!panel || !allow.isValid()) return std::nullopt;
        // Allow is off for its first second on the screen; it shows its
        // colour once it takes a click. (A point left of the centred label.)
        const QPoint sample(panel->x + allow.x() + 8, panel->y + allow.center().y());
        const std::uint32_t tint = toneColor(Tone::tint).rgb() & 0xFFFFFF;
        EXPECT_TRUE(test::waitFor([&] { return desktop->pixel(sample.x(), sample.y()) == tint; }, kDeadline))
            << "Allow never became enabled";
        desktop->click(panel->x + allow.center().x(), panel->y + allow.center().y());

        auto result = viewer->finishPairing(kDeadline);
        EXPECT_TRUE(result) << result.error().message;
        if (!result || !result->issued) return std::nullopt;
        return result->issued;
    }

    // The paired device connects with its key and its session starts.
    std::unique_ptr<test::TestViewer> connectPaired(const std::pair<std::string, SymmetricKey>& issued) {
        auto viewer = test::TestViewer::connect(port, identity);
        if (!viewer) return nullptr;
        auto connected = viewer->connectWithKeys({issued.first}, issued.second);
        EXPECT_TRUE(connected) << connected.error().message;
        if (!connected) return nullptr;
        auto hello = viewer->readControl(kDeadline);
        EXPECT_TRUE(hello && hello->is<HostInfo>());
        return viewer;
    }

    // Asks for the screen and reads until `frames` video frames arrived.
    struct Watched {
        bool format = false;
        int videoFrames = 0;
    };
    Watched watchTheScreen(test::TestViewer& viewer, int frames) {
        StreamRequest request;
        request.maxWidth = 800;
        request.maxHeight = 500;
        request.framesPerSecond = 30;
        viewer.sendControl(request);
        Watched watched;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (watched.videoFrames < frames && std::chrono::steady_clock::now() < deadline) {
            auto frame = viewer.readSealed(2s);
            if (!frame) continue;
            if (frame->kind == Wire::Kind::video) ++watched.videoFrames;
            if (frame->kind != Wire::Kind::control) continue;
            auto message = Wire::decode<ControlMessage>(frame->payload);
            if (message && message->is<StreamFormat>()) watched.format = true;
        }
        return watched;
    }

    bool startTray() {
        if (!tray) tray = std::make_unique<test::TrayHost>(xvfb.name());
        return tray->start() && test::waitFor([&] { return desktop->hasSystemTray(); }, kDeadline);
    }

    void stopTray() {
        if (tray) tray->stop();
    }

    test::PrivateXvfb xvfb{1600, 1000};
    std::unique_ptr<test::XDesktop> desktop;
    test::FixtureFolder folder;
    std::unique_ptr<test::HostProgram> host;
    std::uint16_t port = 0;
    PeerInfo identity = test::testViewerIdentity("Ann's iPad");
    std::unique_ptr<test::TrayHost> tray;
};

TEST_F(HostProgramE2E, ANewDevicePairsWhenTheOwnerClicksAllowAndThenReceivesTheScreen) {
    if (!desktop || !desktop->ok()) VESTREL_SKIP_WITHOUT_SERVICE("needs Xvfb");
    ASSERT_TRUE(startHost()) << "the program never listened";
    auto issued = pairThroughThePanel();
    ASSERT_TRUE(issued) << "the device wasn't paired";

    auto viewer = connectPaired(*issued);
    ASSERT_TRUE(viewer);
    const Watched watched = watchTheScreen(*viewer, 3);
    EXPECT_TRUE(watched.format) << "no stream format before the frames";
    EXPECT_EQ(watched.videoFrames, 3) << "the screen's frames never arrived";
    viewer->close();

    // Asked to quit as the session's end asks it, the program ends cleanly.
    auto status = host->stop(kDeadline);
    ASSERT_TRUE(status) << "the program had to be killed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "exit status " << *status;
}

TEST_F(HostProgramE2E, TheOwnerDisconnectsAViewerFromItsRowInTheTrayMenu) {
    if (!desktop || !desktop->ok()) VESTREL_SKIP_WITHOUT_SERVICE("needs Xvfb");
    const bool tray = startTray();
    if (!tray) stopTray();  // a tray that comes up late would take the menu window's place
    ASSERT_TRUE(startHost()) << "the program never listened";
    auto issued = pairThroughThePanel();
    ASSERT_TRUE(issued) << "the device wasn't paired";
    auto viewer = connectPaired(*issued);
    ASSERT_TRUE(viewer);
    // A viewer is listed in the menu once it watches the screen.
    ASSERT_EQ(watchTheScreen(*viewer, 1).videoFrames, 1);

    const Picture disconnect = disconnectButtonInMenu(identity.name);
    ASSERT_TRUE(disconnect.place.isValid() && !disconnect.image.isNull());
    std::optional<test::XWindowInfo> menu;
    if (tray) {
        // The icon docked in the tray (the program's window inside the
        // tray's), clicked where it is when the click comes.
        const bool clicked = test::waitFor(
            [&] {
                for (const auto& window : desktop->viewableWindows()) {
                    if (window.pid == host->pid() && window.id != window.topLevel)
                        return desktop->clickWindow(window.id);
                }
                return false;
            },
            kDeadline);
        ASSERT_TRUE(clicked) << "the program's icon never docked in the tray";
    } else {
        std::cerr << "No tray host could run: the menu window that shows at start is used\n";
    }
    // The menu (the program's one window 340 wide) showing the viewer's
    // row: its disconnect button on the screen where the menu's layout puts it.
    menu = test::waitFor(
        [&]() -> std::optional<test::XWindowInfo> {
            for (const auto& window : desktop->viewableWindows()) {
                if (window.pid != host->pid() || window.id != window.topLevel || window.width != Metrics::menuWidth)
                    continue;
                const QPoint at = QPoint(window.x, window.y) + disconnect.place.topLeft();
                if (screenShows(*desktop, at.x(), at.y(), disconnect.image)) return window;
            }
            return std::nullopt;
        },
        kDeadline);
    ASSERT_TRUE(menu) << "the menu never showed the viewer's row";
    desktop->click(menu->x + disconnect.place.center().x(), menu->y + disconnect.place.center().y());
    EXPECT_TRUE(viewer->waitForClose(kDeadline)) << "the viewer was not disconnected";
}

// Quitting with an agent running and a viewer watching: the run is stopped
// and its last record says the host's quit ended it, its program is gone,
// the viewer's connection closes, and the program ends cleanly.
TEST_F(HostProgramE2E, QuittingStopsAndRecordsTheAgentRunsAndClosesTheViewers) {
    if (!desktop || !desktop->ok()) VESTREL_SKIP_WITHOUT_SERVICE("needs Xvfb");
    ASSERT_TRUE(startHost([&](UserDefaults& defaults) {
        defaults.set("agentsEnabled", true);
        const AgentCommand wait{"WAIT", "Wait", "/bin/sh", {"-c", "echo pid=$$; exec sleep 60"},
                                folder.path().string()};
        defaults.set("agentCommands", nlohmann::json::parse(encodeAgentCommands({wait})));
    })) << "the program never listened";
    auto issued = pairThroughThePanel();
    ASSERT_TRUE(issued) << "the device wasn't paired";
    auto viewer = connectPaired(*issued);
    ASSERT_TRUE(viewer);
    ASSERT_EQ(watchTheScreen(*viewer, 1).videoFrames, 1);

    const AgentRunRequest run{Uuid::random(), "WAIT", "wait for the quit"};
    viewer->sendControl(ControlMessage(run));
    pid_t agent = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (agent == 0 && std::chrono::steady_clock::now() < deadline) {
        auto frame = viewer->readSealed(2s);
        if (!frame || frame->kind != Wire::Kind::control) continue;
        auto message = Wire::decode<ControlMessage>(frame->payload);
        if (!message || !message->is<AgentOutput>()) continue;
        const std::string text = message->as<AgentOutput>()->text;
        if (auto at = text.find("pid="); at != std::string::npos) agent = std::stoi(text.substr(at + 4));
    }
    ASSERT_GT(agent, 0) << "the agent's program never said it started";

    auto status = host->stop(kDeadline);
    ASSERT_TRUE(status) << "the program had to be killed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "exit status " << *status;
    EXPECT_TRUE(viewer->waitForClose(kDeadline)) << "the viewer's connection stayed open";
    EXPECT_TRUE(test::waitFor([&] { return ::kill(agent, 0) != 0; }, kDeadline)) << "the agent's program outlived the host";

    AgentRunLog log(host->dataHome() / "Quintar Host" / "Agent Runs.jsonl");
    const auto records = log.recent(8);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, run.run);
    EXPECT_EQ(records[0].outcome, std::optional<AgentFinish::Reason>(AgentFinish::Reason::stopped))
        << "the run's last record was never written";
    EXPECT_EQ(records[0].message, std::optional<std::string>("Vestrel Host quit."));
}

}  // namespace
}  // namespace vestrel
