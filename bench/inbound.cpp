// What a paired viewer that floods the host costs it in memory: a viewer
// session with the host's own services (input posted through XTest, the
// screen of a private Xvfb captured and encoded) behind a sealed channel over
// loopback, and a viewer that reads what it is sent and sends as fast as its
// socket takes it, for 30 s each: absolute pointer moves; key down/up pairs;
// startStream/stopStream pairs with a ping between pairs.
//
// Prints `ratio inbound_memory VALUE`: 64 MiB over the largest growth of the
// process's memory during a flood (peak resident size minus the size before
// it; goal: at least 1), and each flood's growth and pace for reading.
// Without Xvfb it says so and prints no ratio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "agents/agent_host.hpp"
#include "base/serial_queue.hpp"
#include "connection/protocol_labels.hpp"
#include "private_xvfb.hpp"
#include "session/viewer/viewer_session.hpp"
#include "support/loopback.hpp"
#include "wire/coders.hpp"

namespace {

using namespace vestrel;
using namespace std::chrono_literals;
namespace Labels = ProtocolLabels;

constexpr auto floodTime = 30s;
constexpr double budgetBytes = 64.0 * 1024 * 1024;
// The viewer sends while less than this waits in its own queue: as fast as
// the socket takes it, without queueing more of its own.
constexpr std::int64_t viewerQueue = 256 * 1024;

// A line of /proc/self/status, in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Starts the peak resident size over from the current size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Viewer {
    std::shared_ptr<SecureChannel> channel;
    std::atomic<std::int64_t> received{0};

    void send(Wire::Kind kind, const Bytes& payload) {
        while (channel->queuedBytes() > viewerQueue) std::this_thread::sleep_for(100us);
        channel->send(kind, payload);
    }
    void control(const ControlMessage& message) { send(Wire::Kind::control, *Wire::encode(message)); }
    void input(const InputEvent& event) { send(Wire::Kind::input, *Wire::encode(event)); }
};

// Runs one flood; returns the growth of the resident size, in bytes.
double flood(const char* name, const std::function<void(std::uint64_t)>& sendOne) {
    resetPeak();
    const double before = statusBytes("VmRSS");
    const auto end = std::chrono::steady_clock::now() + floodTime;
    std::uint64_t sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) sendOne(sent++);
    }
    const double growth = statusBytes("VmHWM") - before;
    std::printf("%s: %.0f sent a second, memory %.1f MiB before, grew by at most %.1f MiB\n", name,
                static_cast<double>(sent) / std::chrono::duration<double>(floodTime).count(), before / 1048576.0,
                growth / 1048576.0);
    return growth;
}

}  // namespace

// The arguments scripts/bench passes to Google Benchmark programs don't apply here.
// The three floods against one session; the largest growth.
static double worstFlood() {
    boost::asio::io_context context;
    auto sockets = test::makeTunedLoopbackPair(context);
    auto hostSide = FramedConnection::stream(std::move(sockets.accepted), "viewer");
    auto viewerSide = FramedConnection::stream(std::move(sockets.connected), "bench-viewer");
    auto hostToViewer = SymmetricKey::random();
    auto viewerToHost = SymmetricKey::random();
    auto host = SecureChannel::make(hostSide, {}, "bench",
                                    std::make_unique<FrameSealer>(hostToViewer, Labels::macToViewerDirection),
                                    std::make_unique<FrameSealer>(viewerToHost, Labels::viewerToMacDirection));
    Viewer viewer;
    viewer.channel = SecureChannel::make(viewerSide, {}, "bench",
                                         std::make_unique<FrameSealer>(viewerToHost, Labels::viewerToMacDirection),
                                         std::make_unique<FrameSealer>(hostToViewer, Labels::macToViewerDirection));
    // The viewer reads everything it is sent.
    viewer.channel->setReceiver([&viewer](SecureChannel::Incoming, InboundTicket) { ++viewer.received; });
    viewerSide->start([channel = viewer.channel](FramedConnection::Event event) { channel->receive(std::move(event)); });
    hostSide->start([host](FramedConnection::Event event) { host->receive(std::move(event)); });

    auto flags = std::make_shared<HostFlags>();
    flags->setCanControl(true);
    auto scheduler = std::make_shared<QueueScheduler>();
    AgentHost::Options agentOptions;
    agentOptions.scheduler = scheduler;
    auto agents = AgentHost::create(agentOptions);
    ViewerSession::Services services;
    services.scheduler = scheduler;
    auto session = ViewerSession::make(host, flags, "Bench", agents, services);
    session->start(HostInfo{});
    std::this_thread::sleep_for(1s);  // start-up settles before the first measure

    double worst = 0;
    worst = std::max(worst, flood("absolute pointer moves", [&](std::uint64_t i) {
        const double x = static_cast<double>(i % 101) / 100.0;
        viewer.input(InputEvent(InputEvent::PointerAbsolute{x, 1.0 - x}));
    }));
    worst = std::max(worst, flood("key down/up pairs", [&](std::uint64_t i) {
        viewer.input(InputEvent(InputEvent::Key{0, i % 2 == 0, 0, false}));
    }));
    StreamRequest request;
    request.maxWidth = 1280;
    request.maxHeight = 800;
    request.framesPerSecond = 30;
    worst = std::max(worst, flood("startStream/stopStream pairs with a ping between", [&](std::uint64_t i) {
        viewer.control(ControlMessage(request));
        viewer.control(ControlMessage::StopStream{});
        viewer.control(ControlMessage::Ping{i});
    }));

    host->framed()->close();
    viewerSide->close();
    hostSide->queue().sync([] {});
    viewerSide->queue().sync([] {});
    agents->stopAllAndWait("The benchmark is over.");
    return worst;
}

int main() {
    bench::PrivateXvfb xvfb(1280, 800);
    if (xvfb.display().empty()) {
        std::printf("inbound benchmark not run: Xvfb couldn't be started (install xvfb)\n");
        return 0;
    }
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    const double worst = worstFlood();
    // The session's last jobs (its injector's and spare keys' X connections
    // among them) end on the worker threads while the X server still runs:
    // a connection that finds its server gone ends the process.
    stopSharedWorkerPool();
    std::printf("ratio inbound_memory %.3f\n", budgetBytes / std::max(worst, 1.0));
    return 0;
}
