#pragma once
// The host model started with real components over loopback: a host server on
// a free port, the key ring over a trust store in memory, the agent host and
// a run log in a temporary folder, relay clients and sessions. Every component
// runs on the fixture's one scheduler, so a test that moves the clock moves
// them all. The test drives the main actor itself.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "agents/agent_host.hpp"
#include "agents/agent_run_log.hpp"
#include "connection/key_ring.hpp"
#include "connection/trust_store.hpp"
#include "model/host_model.hpp"
#include "model/viewer_session_factory.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "platform/keychain.hpp"
#include "platform/mdns_advertiser.hpp"
#include "platform/session_events.hpp"
#include "support/base/manual_main_actor.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/fixture_folder.hpp"
#include "support/model_doubles.hpp"
#include "support/platform/manual_session_events.hpp"
#include "support/platform/memory_cloud_key_value_store.hpp"
#include "support/platform/memory_keychain.hpp"
#include "support/platform/recording_mdns_advertiser.hpp"
#include "support/platform/recording_power_inhibitor.hpp"
#include "support/test_viewer.hpp"
#include "support/wait_for.hpp"
#include "wire/coders.hpp"

namespace vestrel::test {

using namespace std::chrono_literals;

class HostModelEndToEnd : public ::testing::Test {
protected:
    // Builds and starts the model with this session factory; waits until it listens.
    void startModel(std::shared_ptr<ViewerSessionFactory> sessions) {
        trustStore = std::make_unique<TrustStore>(keychain, *defaults, *cloud);
        runLog = std::make_shared<AgentRunLog>(folder.path() / "Agent Runs.jsonl");
        HostServerOptions serverOptions;
        serverOptions.preferredPort = 0;
        serverOptions.scheduler = scheduler;  // one clock, as the application has
        server = HostServer::make(std::make_shared<RecordingMdnsAdvertiser>(), serverOptions);

        HostModelServices services;
        services.mainActor = mainActor;
        services.scheduler = scheduler;
        services.defaults = defaults;
        services.cloud = cloud;
        services.facts = facts;
        services.status = facts;
        services.server = makeHostServerPort(server);
        services.makeKeyRing = [this](bool trustsAccount) {
            auto keyRing = std::make_shared<KeyRing>(
                *trustStore, trustsAccount, [clock = scheduler] { return clock->wallNow(); }, scheduler);
            keyRings.push_back(keyRing);
            return makeKeyRingPort(std::move(keyRing));
        };
        services.relayRoom = [this] { return trustStore->relayRoom(); };
        services.relayClients = makeRelayClientFactory({scheduler, std::nullopt, relayIdleTimeout});
        services.sessions = std::move(sessions);
        services.agentHost = makeAgentHostPort(agents());
        services.runLog = makeRunLogPort(runLog);
        services.power = power;
        services.sessionEvents = sessionEvents;
        model = HostModel::make(std::move(services));
        model->start();
        ASSERT_TRUE(mainActor->runUntil(
            [&] { return std::holds_alternative<ServerReady>(model->serverState()); }, 10s));
        port = std::get<ServerReady>(model->serverState()).port;
    }

    // The application's quit order. First what makes work (the model's
    // timers and relay, the server), then the agent runs, whose last records
    // are written while the run log's folder is there; last the key rings,
    // which store nothing once the trust store is gone. A job that still
    // holds a component after the test (a session's, run late on a busy
    // machine, or dropped when the worker threads stop at exit) then finds
    // nothing left to write.
    void TearDown() override {
        if (model) model->stop();
        if (server) server->stopAndWait();
        if (agentHost) {
            agentHost->stopAllAndWait("The test is over.");
            EXPECT_TRUE(test::waitFor([&] { return agentHost->unfinishedRuns() == 0; }, 15s))
                << "an agent run didn't end after the stop";
        }
        if (runLog) runLog->queue().sync([] {});
        for (const auto& made : keyRings) {
            if (auto keyRing = made.lock()) keyRing->close();
        }
    }

    // Pairs a new viewer, the owner allowing it through the model; returns
    // the key the host issued.
    struct Paired {
        std::string keyID;
        std::optional<SymmetricKey> key;
    };
    Paired pair(const PeerInfo& identity) {
        Paired paired;
        auto viewer = TestViewer::connect(port, identity);
        EXPECT_TRUE(viewer);
        if (!viewer) return paired;
        auto code = viewer->beginPairing();
        EXPECT_TRUE(code) << code.error().message;
        if (!code) return paired;
        EXPECT_TRUE(mainActor->runUntil([&] { return model->pairing().has_value(); }, 10s));
        if (!model->pairing()) return paired;
        EXPECT_EQ(model->pairing()->code, *code);
        EXPECT_EQ(model->pairing()->deviceName, identity.name);
        model->answerPairing(true, model->pairing()->id);
        auto result = viewer->finishPairing();
        EXPECT_TRUE(result) << result.error().message;
        if (result && result->issued) {
            paired.keyID = result->issued->first;
            paired.key.emplace(result->issued->second);
        }
        // The panel closes once the model has heard that the key was stored.
        EXPECT_TRUE(mainActor->runUntil([&] { return !model->pairing().has_value(); }, 10s));
        return paired;
    }

    // The agent host on the fixture's scheduler, made on first use (after a
    // test chose the scheduler).
    std::shared_ptr<AgentHost> agents() {
        if (!agentHost) {
            AgentHost::Options options;
            options.scheduler = scheduler;
            options.powerInhibitor = power;
            agentHost = AgentHost::create(options);
        }
        return agentHost;
    }

    // Real sessions on the fixture's scheduler, with one 1280 x 800 display
    // and no injector: they stream the test picture, as there is no screen to
    // capture here.
    std::shared_ptr<ViewerSessionFactory> testPictureSessions() {
        return makeViewerSessionFactory(agents(), testPictureServices());
    }
    ViewerSession::Services testPictureServices() {
        ViewerSession::Services services;
        services.scheduler = scheduler;
        services.activeDisplays = [] {
            DisplayInfo display;
            display.id = 7;
            display.name = "Test Display";
            display.pixelWidth = 1280;
            display.pixelHeight = 800;
            display.pointWidth = 1280;
            display.pointHeight = 800;
            display.isMain = true;
            return std::vector<DisplayInfo>{display};
        };
        services.macStatus = [](const std::function<void(const MacStatus&)>& use) { use(MacStatus{}); };
        services.isOnConsole = [] { return true; };
        services.wakeDisplay = [] {};
        services.makeInjector = [] { return std::shared_ptr<SessionInjector>(); };
        return services;
    }

    // Asks for the test picture at a small size.
    static void askForSmallStream(TestViewer& viewer) {
        StreamRequest request;
        request.maxWidth = 640;
        request.maxHeight = 400;
        request.framesPerSecond = 30;
        viewer.sendControl(ControlMessage(request));
    }

    // Reads sealed frames, the main actor run meanwhile, until `take` accepts
    // one; false when none did in time.
    bool readSealedUntil(TestViewer& viewer, std::chrono::steady_clock::duration within,
                         const std::function<bool(const Frame&)>& take) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            mainActor->runPending();
            auto frame = viewer.readSealed(100ms);
            if (frame && take(*frame)) return true;
        }
        return false;
    }

    // True once a video frame arrives, the main actor run meanwhile.
    bool readVideo(TestViewer& viewer, std::chrono::steady_clock::duration within = 30s) {
        return readSealedUntil(viewer, within, [](const Frame& frame) { return frame.kind == Wire::Kind::video; });
    }

    // Sealed frames until a control message of type T, the main actor run
    // meanwhile; video frames on the way are counted when asked.
    template <class T>
    std::optional<T> readUntil(TestViewer& viewer, int* videoFrames = nullptr,
                               std::chrono::steady_clock::duration within = 15s) {
        std::optional<T> found;
        readSealedUntil(viewer, within, [&](const Frame& frame) {
            if (frame.kind == Wire::Kind::video && videoFrames) ++*videoFrames;
            if (frame.kind != Wire::Kind::control) return false;
            auto message = Wire::decode<ControlMessage>(frame.payload);
            if (message && message->is<T>()) found = *message->as<T>();
            return found.has_value();
        });
        return found;
    }

    FixtureFolder folder;
    std::shared_ptr<ManualMainActor> mainActor = std::make_shared<ManualMainActor>();
    // The clock of the model and every component: real time, unless a test
    // sets a ManualScheduler before startModel.
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QueueScheduler>();
    // How long a relay socket may stay silent; a test sets a short one before startModel.
    std::chrono::milliseconds relayIdleTimeout = WebSocketOptions::defaultIdleTimeout;
    std::shared_ptr<ManualSessionEvents> sessionEvents = std::make_shared<ManualSessionEvents>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<MemoryCloudKeyValueStore> cloud = std::make_shared<MemoryCloudKeyValueStore>();
    MemoryKeychain keychain;
    std::unique_ptr<TrustStore> trustStore;
    std::vector<std::weak_ptr<KeyRing>> keyRings;  // made on the main actor (the test's thread)
    std::shared_ptr<FakeComputerFacts> facts = std::make_shared<FakeComputerFacts>();
    std::shared_ptr<RecordingPowerInhibitor> power = std::make_shared<RecordingPowerInhibitor>();
    std::shared_ptr<AgentHost> agentHost;  // agents()
    std::shared_ptr<AgentRunLog> runLog;
    std::shared_ptr<HostServer> server;
    std::shared_ptr<HostModel> model;
    std::uint16_t port = 0;
};

}  // namespace vestrel::test
