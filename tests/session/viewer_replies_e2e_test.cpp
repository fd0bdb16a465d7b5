// A hostile viewer over a real connection: it stops reading while it keeps
// re-attaching to a finished agent run and asking for peeks. What the host
// queues for it stays bounded, it is answered once it reads again, and a
// viewer that would push the queue past its ceiling is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/log_capture.hpp"
#include "support/inbox.hpp"
#include "support/wait_for.hpp"
#include "viewer_e2e_fixture.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

class HostileViewerE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        ViewerSessionE2E::SetUp();
        flags->setTestPicture(true);
        agentHost->onRecord = [this](const AgentRunRecord& record) { records.push(record); };
        AgentHost::Settings settings;
        settings.enabled = true;
        // About a mebibyte of output: all of it stays for re-attachment.
        settings.commands.push_back(AgentCommand{
            "big", "Big", "/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\000' a", "sh"}, "/tmp"});
        agentHost->apply(settings);
    }

    // Reads until the run's finish; false when it never came.
    bool readUntilFinished(TestViewer& viewer, const Uuid& run) {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            auto frame = viewer.readSealed(1s);
            if (!frame || frame->kind != Wire::Kind::control) continue;
            auto message = Wire::decode<ControlMessage>(frame->payload);
            if (auto* finish = message ? message->as<AgentFinish>() : nullptr; finish && finish->run == run)
                return true;
        }
        return false;
    }

    Inbox<AgentRunRecord> records;
};

TEST_F(HostileViewerE2E, AViewerThatStopsReadingWhileReattachingAndPeekingHoldsBoundedMemoryAndIsAnsweredLater) {
    auto watching = connect(testPictureServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    const Uuid run = Uuid::random();
    viewer.sendControl(AgentRunRequest{run, "big", "go"});
    ASSERT_TRUE(readUntilFinished(viewer, run));
    ASSERT_TRUE(records.waitUntil([](const auto& all) { return all.size() >= 2; }, 10s));

    // It stops reading and asks, many times over, for the run again and for peeks.
    viewer.limitReceiveBuffer(16 * 1024);
    const auto& channel = watching.session->channel();
    std::atomic<int64_t> mostQueued{0};
    std::atomic<bool> asking{true};
    std::thread gauge([&] {
        while (asking) {
            mostQueued = std::max(mostQueued.load(), channel->queuedBytes());
            std::this_thread::yield();
        }
    });
    // Ends the gauge however the test leaves, a failed assertion included.
    struct GaugeStop {
        std::atomic<bool>& asking;
        std::thread& gauge;
        ~GaugeStop() {
            asking = false;
            if (gauge.joinable()) gauge.join();
        }
    } gaugeStop{asking, gauge};
    constexpr int requests = 200;
    for (int i = 0; i < requests; ++i) {
        viewer.sendControl(AgentAttach{run, std::nullopt});
        viewer.sendControl(ControlMessage::Peek{640});
    }
    // A request after all of them: once its refusal is recorded, every attach before it was handled.
    viewer.sendControl(AgentRunRequest{Uuid::random(), "not-on-the-list", "x"});
    ASSERT_TRUE(records.waitUntil([](const auto& all) { return all.size() >= 3; }, 30s))
        << "the request after the attaches and peeks was not carried out (" << records.size()
        << " runs recorded; the channel holds " << channel->queuedBytes() << " bytes for the viewer)";
    asking = false;
    gauge.join();
    // Unanswered requests would queue 200 replays of about 1 MB each.
    EXPECT_LT(mostQueued.load(), 8 * 1024 * 1024) << "what waits for a viewer that stopped reading stays bounded";
    EXPECT_LT(channel->queuedBytes(), 8 * 1024 * 1024);

    // Reading again, it gets the replays and the peeks it was owed: the run
    // replayed once or twice (what went before it was backed up, and the one
    // that waited), not once per attach.
    int replays = 0, peeks = 0, finishes = 0;
    bool refusalSeen = false;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && !(refusalSeen && finishes == replays && replays > 0 && peeks > 0)) {
        auto frame = viewer.readSealed(1s);
        if (!frame || frame->kind != Wire::Kind::control) continue;
        auto message = Wire::decode<ControlMessage>(frame->payload);
        ASSERT_TRUE(message);
        if (auto* started = message->as<AgentStarted>(); started && started->run == run) ++replays;
        if (auto* finish = message->as<AgentFinish>()) {
            if (finish->run == run) ++finishes;
            else refusalSeen = true;
        }
        if (message->is<PeekResult>()) ++peeks;
    }
    EXPECT_TRUE(refusalSeen);
    EXPECT_GE(replays, 1);
    EXPECT_LE(replays, 3) << "attaches that came while the viewer was backed up merge into one replay";
    EXPECT_EQ(finishes, replays) << "each replay arrives whole";
    EXPECT_GE(peeks, 1);
    EXPECT_LT(peeks, requests) << "peeks that came while one was on its way share its picture";

    // Caught up, the viewer is answered again.
    viewer.sendControl(ControlMessage::Ping{7});
    EXPECT_TRUE(readUntil<ControlMessage::Pong>(viewer, nullptr, 30s));
}

TEST_F(HostileViewerE2E, AViewerThatWouldPushItsQueuePastTheCeilingIsClosedWithALogLine) {
    LogCapture log;
    auto watching = connect(testPictureServices());
    ASSERT_TRUE(watching.session);
    watching.viewer->limitReceiveBuffer(16 * 1024);
    const auto& channel = watching.session->channel();
    std::atomic<int> failed{0};
    // Far more than the ceiling, a mebibyte at a time, to a viewer that doesn't read.
    const Bytes large(1024 * 1024, '7');
    int64_t mostQueued = 0;
    for (int i = 0; i < 200 && failed == 0; ++i) {
        channel->send(Wire::Kind::control, large, [&](bool sent) {
            if (!sent) ++failed;
        });
        mostQueued = std::max(mostQueued, channel->queuedBytes());
    }
    EXPECT_LE(mostQueued, SecureChannel::maxQueuedBytes);
    ASSERT_TRUE(waitFor([&] { return failed > 0; }, 10s));
    const auto& framed = channel->framed();
    EXPECT_TRUE(waitFor(
        [&] {
            bool closed = false;
            framed->queue().sync([&] { closed = framed->isClosed(); });
            return closed;
        },
        10s))
        << "a viewer that stopped reading is closed";
    EXPECT_EQ(channel->queuedBytes(), 0) << "what waited for it is let go";
    EXPECT_EQ(log.count("Test iPad stopped reading"), 1);
}

}  // namespace
}  // namespace vestrel::test
