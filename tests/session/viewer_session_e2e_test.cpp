// Viewer sessions driven over real loopback connections by the test viewer:
// the test picture streamed and decoded, pings and peeks, an agent's output,
// and a viewer that stops reading while another keeps watching.

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <thread>

#include "video_decoding.hpp"
#include "viewer_e2e_fixture.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

// Runs each test against a server that has the test picture switched on, with real viewer sessions
// at the other end of the connections. A test connects, sends control messages such as a stream
// request, then pulls sealed frames and sorts them by kind: video goes to a decoder or a counter,
// control messages are decoded for their answers. Reads are bounded by short timeouts inside a
// longer deadline, so a silent stream ends in a failed expectation. The stall test adds threads,
// because both viewers must be read at the same time for their rates to be comparable.
class TestPictureE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        ViewerSessionE2E::SetUp();
        flags->setTestPicture(true);
    }
};

// Stall bounds taken here are compared with packets' presentationMicros, so both must count
// microseconds from the same clock's epoch.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

TEST_F(TestPictureE2E, TheTestPictureStreamsAndDecodesAndPingsAndPeeksAreAnswered) {
    auto watching = connect(testPictureServices());
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;
    viewer.sendControl(streamRequest(640, 400, 30));
    auto format = readUntil<StreamFormat>(viewer);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->displayID, 7u);
    EXPECT_EQ(format->width, 640);
    EXPECT_EQ(format->height, 400);
    EXPECT_FALSE(format->audio.has_value()) << "the test picture has no sound";
    EXPECT_TRUE(watching.session->showsTestPicture());

    TestDecoder decoder(VideoCodec::h264);
    ASSERT_TRUE(decoder.opened());
    int decoded = 0;
    const auto deadline = Clock::now() + 20s;
    // The deadline is checked only between reads, so the loop can overrun it by one 2 s read.
    while (decoded < 5 && Clock::now() < deadline) {
        auto frame = viewer.readSealed(2s);
        if (!frame || frame->kind != Wire::Kind::video) continue;
        auto packet = VideoPacket::fromEncoded(frame->payload);
        ASSERT_TRUE(packet);
        // A packet may yield no picture; only decoded pictures count towards the five.
        if (auto picture = decoder.decode(*packet)) {
            EXPECT_EQ(picture->width, 640);
            EXPECT_EQ(picture->height, 400);
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, 5);

    viewer.sendControl(ControlMessage::Ping{42});
    auto pong = readUntil<ControlMessage::Pong>(viewer);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->value, 42u);

    viewer.sendControl(ControlMessage::Peek{320});
    auto peek = readUntil<PeekResult>(viewer);
    ASSERT_TRUE(peek && peek->jpeg);
    tjhandle jpeg = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(tjDecompressHeader3(jpeg, peek->jpeg->data(), static_cast<unsigned long>(peek->jpeg->size()), &width,
                                  &height, &subsampling, &colourspace),
              0);
    tjDestroy(jpeg);
    EXPECT_EQ(width, 320);
    // The height follows the stream's shape: 400 * 320 / 640 = 200.
    EXPECT_EQ(height, 200);
    ASSERT_EQ(peek->displays.size(), 1u);
}

TEST_F(TestPictureE2E, AnAgentRunsOutputArrivesThroughTheSession) {
    AgentHost::Settings settings;
    settings.enabled = true;
    // With sh -c, the argument after the script becomes $0, here "sh". The request's "viewer"
    // therefore lands in $1 and the script prints "hello viewer".
    settings.commands.push_back(AgentCommand{"greet", "Greet", "/bin/sh", {"-c", "printf \"hello $1\"", "sh"}, "/tmp"});
    agentHost->apply(settings);
    auto watching = connect(testPictureServices());
    ASSERT_TRUE(watching.session);
    const Uuid run = Uuid::random();
    watching.viewer->sendControl(AgentRunRequest{run, "greet", "viewer"});
    auto started = readUntil<AgentStarted>(*watching.viewer);
    ASSERT_TRUE(started);
    std::string text;
    const auto deadline = Clock::now() + 10s;
    std::optional<AgentFinish> finish;
    while (!finish && Clock::now() < deadline) {
        auto frame = watching.viewer->readSealed(1s);
        if (!frame || frame->kind != Wire::Kind::control) continue;
        auto message = Wire::decode<ControlMessage>(frame->payload);
        ASSERT_TRUE(message);
        // Output may come in several pieces, so they are joined in arrival order until the finish
        // ends the loop.
        if (auto* output = message->as<AgentOutput>()) text += output->text;
        if (auto* finished = message->as<AgentFinish>()) finish = *finished;
    }
    ASSERT_TRUE(finish);
    EXPECT_EQ(text, "hello viewer");
    EXPECT_TRUE(watching.session->usesAgents());
}

TEST_F(TestPictureE2E, AViewerThatStopsReadingSkipsFramesWhileAnotherKeepsItsRate) {
    auto steady = connect(testPictureServices());
    auto stalled = connect(testPictureServices());
    ASSERT_TRUE(steady.session && stalled.session);
    stalled.viewer->limitReceiveBuffer(16 * 1024);
    for (auto* viewer : {steady.viewer.get(), stalled.viewer.get()}) {
        viewer->sendControl(streamRequest(1280, 800, 30, StreamQuality::sharp));
        ASSERT_TRUE(readUntil<StreamFormat>(*viewer));
    }

    // Frames the steady viewer gets per second, before and during the other's stall.
    auto countFrames = [&](TestViewer& viewer, Clock::duration span, std::vector<int64_t>* times) {
        int frames = 0;
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            auto frame = viewer.readSealed(200ms);
            if (!frame || frame->kind != Wire::Kind::video) continue;
            ++frames;
            // A frame is counted even if its packet can't be parsed; only its time is then left
            // out.
            if (times) {
                if (auto packet = VideoPacket::fromEncoded(frame->payload)) times->push_back(packet->presentationMicros);
            }
        }
        return frames;
    };
    // Both streams running (the first frames take long on a busy machine),
    // then the steady viewer measured for two seconds while the other still reads.
    auto firstFrame = [&](TestViewer& viewer) {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            auto frame = viewer.readSealed(1s);
            if (frame && frame->kind == Wire::Kind::video) return true;
        }
        return false;
    };
    // The stalled viewer is read on its own thread so that neither stream waits for the other to
    // start. Its result is ignored; only the steady one is checked.
    std::thread warmUp([&] { firstFrame(*stalled.viewer); });
    const bool steadyStarted = firstFrame(*steady.viewer);
    // Joined before the assertion, since a failed ASSERT returns and destroying a joinable
    // std::thread terminates the program.
    warmUp.join();
    ASSERT_TRUE(steadyStarted) << "the steady viewer's stream never started";
    std::thread drain([&] { countFrames(*stalled.viewer, 2s, nullptr); });
    const int before = countFrames(*steady.viewer, 2s, nullptr);
    drain.join();
    // With zero here the rate check at the end would hold for any count.
    ASSERT_GT(before, 0);

    // The stalled viewer now stops reading for 5 s; it keeps asking for key
    // frames, which makes its stream large, as a busy screen would.
    const int64_t stallStart = nowMicros();
    std::atomic<bool> stalling{true};
    std::thread keyFrames([&] {
        while (stalling) {
            stalled.viewer->sendControl(ControlMessage::RequestKeyFrame{});
            // sleeps: a viewer that keeps asking for key frames at its own pace
            std::this_thread::sleep_for(50ms);
        }
    });
    const int during = countFrames(*steady.viewer, 5s, nullptr);
    // Cleared before the join, which would otherwise wait forever.
    stalling = false;
    keyFrames.join();
    const int64_t stallEnd = nowMicros();
    // Measured before the drain below starts to empty the backlog.
    EXPECT_LT(stalled.session->link().bytesInFlight(), 8 * 1024 * 1024) << "a stalled viewer holds bounded memory";

    // Drain what the stalled viewer was sent and count the frames captured during its stall.
    std::vector<int64_t> times;
    // The steady viewer is read during the drain too, so it doesn't become a second stalled one.
    std::thread keepSteady([&] { countFrames(*steady.viewer, 3s, nullptr); });
    countFrames(*stalled.viewer, 3s, &times);
    keepSteady.join();
    // Frames are picked by presentation time, not arrival, because the backlog arrives only after
    // the stall.
    const auto stalledFrames = std::count_if(times.begin(), times.end(),
                                             [&](int64_t t) { return t >= stallStart && t <= stallEnd; });

    // Scales 2 s to 5 s and asks for 60 percent. With 60 frames before, 150 would be the full
    // rate; 60 * 5 * 6 / 10 = 180, so at least 90 are needed.
    EXPECT_GE(during * 2, before * 5 * 6 / 10) << "the steady viewer kept most of its frame rate: " << before
                                               << " frames in 2 s before, " << during << " in 5 s during";
    // Strictly under half: against 150 steady frames, at most 74 may carry a time within the
    // stall.
    EXPECT_LT(stalledFrames * 2, during) << "the stalled viewer's frames were skipped: " << stalledFrames
                                         << " sent during the stall against " << during;
}

}  // namespace
}  // namespace vestrel::test
