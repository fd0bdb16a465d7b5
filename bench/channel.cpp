// Control frames through a pair of secure channels over loopback (sealed on
// one side, opened and decoded as control messages on the other) against the
// same payloads as unsealed frames through two bare framed connections. Both
// send from the benchmark's thread, one hop to the connection's queue per
// frame, as the viewer session does.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "ratio.hpp"
#include "support/loopback.hpp"
#include "connection/framed_connection.hpp"
#include "connection/protocol_labels.hpp"
#include "connection/secure_channel.hpp"
#include "wire/coders.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vestrel::Bytes;
using vestrel::ControlMessage;
using vestrel::FramedConnection;
using vestrel::InboundTicket;
using vestrel::FrameSealer;
using vestrel::SecureChannel;
using vestrel::SymmetricKey;
namespace Labels = vestrel::ProtocolLabels;

constexpr std::size_t framesPerIteration = 10'000;

struct Pair {
    std::shared_ptr<FramedConnection> a;
    std::shared_ptr<FramedConnection> b;
};

// Two framed connections over a tuned loopback pair.
Pair loopbackPair(asio::io_context& context) {
    auto sockets = vestrel::test::makeTunedLoopbackPair(context);
    return Pair{FramedConnection::stream(std::move(sockets.connected), "bench-a"),
                FramedConnection::stream(std::move(sockets.accepted), "bench-b")};
}

// A typical small control message: a status-sized ping.
Bytes controlPayload() { return *vestrel::Wire::encode(ControlMessage{ControlMessage::Ping{1'234'567}}); }

// Counts arrivals and lets the benchmark wait for a whole batch.
struct Counter {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t count = 0;
    void add() {
        std::lock_guard lock(mutex);
        if (++count == framesPerIteration) done.notify_one();
    }
    void waitForBatch() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return count == framesPerIteration; });
        count = 0;
    }
};

void closeBoth(const Pair& pair) {
    pair.a->close();
    pair.b->close();
    pair.a->queue().sync([] {});
    pair.b->queue().sync([] {});
}

void BM_BareFramedControl(benchmark::State& state) {
    asio::io_context context;
    auto pair = loopbackPair(context);
    Counter counter;
    pair.b->start([&](FramedConnection::Event event) {
        if (std::holds_alternative<FramedConnection::Frame>(event)) counter.add();
    });
    pair.a->start([](FramedConnection::Event) {});
    const Bytes payload = controlPayload();
    for (auto _ : state) {
        for (std::size_t i = 0; i < framesPerIteration; ++i) {
            pair.a->queue().async([&] { pair.a->send(vestrel::Wire::Kind::control, payload); });
        }
        counter.waitForBatch();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * framesPerIteration));
    closeBoth(pair);
}

void BM_SecureChannelControl(benchmark::State& state) {
    asio::io_context context;
    auto pair = loopbackPair(context);
    auto hostToViewer = SymmetricKey::random();
    auto viewerToHost = SymmetricKey::random();
    // The host's channel on one end, a viewer's mirror image on the other.
    auto host = SecureChannel::make(pair.a, {}, "bench",
                                    std::make_unique<FrameSealer>(hostToViewer, Labels::macToViewerDirection),
                                    std::make_unique<FrameSealer>(viewerToHost, Labels::viewerToMacDirection));
    auto viewer = SecureChannel::make(pair.b, {}, "bench",
                                      std::make_unique<FrameSealer>(viewerToHost, Labels::viewerToMacDirection),
                                      std::make_unique<FrameSealer>(hostToViewer, Labels::macToViewerDirection));
    Counter counter;
    viewer->setReceiver([&](SecureChannel::Incoming incoming, InboundTicket) {
        if (std::holds_alternative<ControlMessage>(incoming)) counter.add();
    });
    pair.b->start([viewer](FramedConnection::Event event) { viewer->receive(std::move(event)); });
    pair.a->start([host](FramedConnection::Event event) { host->receive(std::move(event)); });
    const Bytes payload = controlPayload();
    for (auto _ : state) {
        for (std::size_t i = 0; i < framesPerIteration; ++i) host->send(vestrel::Wire::Kind::control, payload);
        counter.waitForBatch();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * framesPerIteration));
    closeBoth(pair);
}

BENCHMARK(BM_BareFramedControl)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureChannelControl)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(
        argc, argv, {{"channel", "BM_BareFramedControl/real_time", "BM_SecureChannelControl/real_time"}});
}
