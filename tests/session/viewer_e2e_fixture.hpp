#pragma once
// A host server with viewer sessions on its channels, and test viewers that
// pair and connect to it over loopback: the starting point of the viewer
// session's end-to-end tests.

#include <gtest/gtest.h>

#include <chrono>

#include "agents/agent_host.hpp"
#include "session/input/input_injector.hpp"
#include "session/viewer/viewer_session.hpp"
#include "support/host_fixture.hpp"
#include "viewer_doubles.hpp"

namespace vestrel::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A session's injector that is a real InputInjector, as the system's is.
class InjectorOver final : public SessionInjector {
public:
    explicit InjectorOver(std::shared_ptr<InputInjector> injector) : injector_(std::move(injector)) {}
    std::optional<DeferredInput> handle(const InputEvent& event) override { return injector_->handle(event); }
    void setDisplay(std::uint32_t id) override { injector_->setDisplay(id); }
    void releaseAll() override { injector_->releaseAll(); }

private:
    std::shared_ptr<InputInjector> injector_;
};

class ViewerSessionE2E : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        startServer(advertiser);
    }
    void TearDown() override {
        agentHost->stopAllAndWait("The test is over.");
        HostFixture::TearDown();
    }

    ViewerSession::Services testPictureServices() {
        ViewerSession::Services services;
        services.activeDisplays = [] { return std::vector<DisplayInfo>{testDisplay(7, 1280, 800, true)}; };
        services.macStatus = [](const std::function<void(const MacStatus&)>& use) { use(MacStatus{}); };
        services.isOnConsole = [] { return true; };
        services.wakeDisplay = [] {};
        services.makeInjector = [] { return std::shared_ptr<SessionInjector>(); };
        return services;
    }

    struct Watching {
        std::unique_ptr<TestViewer> viewer;
        std::shared_ptr<ViewerSession> session;
        Paired pairing;
    };
    // A paired viewer connected with its key, its session started; hostInfo
    // and displays already read.
    Watching connect(ViewerSession::Services services) {
        Watching watching;
        auto pairing = pairNewViewer();
        watching.pairing = pairing;
        EXPECT_TRUE(pairing.key);
        if (!pairing.key) return watching;
        watching.viewer = newViewer(pairing.identity);
        auto connected = watching.viewer->connectWithKeys({pairing.keyID}, *pairing.key);
        EXPECT_TRUE(connected);
        auto channel = channels.wait();
        EXPECT_TRUE(channel);
        if (!connected || !channel) return watching;
        heldChannels.push_back(*channel);
        if (!services.scheduler) services.scheduler = scheduler;
        watching.session = ViewerSession::make(*channel, flags, "Studio", agentHost, std::move(services));
        watching.session->start(HostInfo{});
        auto first = watching.viewer->readControl();
        auto second = watching.viewer->readControl();
        EXPECT_TRUE(first && first->is<HostInfo>());
        EXPECT_TRUE(second && second->is<ControlMessage::Displays>());
        return watching;
    }

    // Reads sealed frames until a control message of type T; video packets
    // met on the way go to `video`.
    template <class T>
    std::optional<T> readUntil(TestViewer& viewer, std::vector<VideoPacket>* video = nullptr,
                               Clock::duration within = 10s) {
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            auto frame = viewer.readSealed(1s);
            if (!frame) continue;
            if (frame->kind == Wire::Kind::video && video) {
                if (auto packet = VideoPacket::fromEncoded(frame->payload)) video->push_back(*packet);
            }
            if (frame->kind != Wire::Kind::control) continue;
            auto message = Wire::decode<ControlMessage>(frame->payload);
            if (message && message->is<T>()) return *message->as<T>();
        }
        return std::nullopt;
    }

    std::shared_ptr<HostFlags> flags = std::make_shared<HostFlags>();
    std::shared_ptr<AgentHost> agentHost = [this] {
        AgentHost::Options options;
        options.scheduler = scheduler;
        return AgentHost::create(options);
    }();
};

}  // namespace vestrel::test
