// Frames through two FramedConnections over loopback against the same bytes
// written and read on a raw socket pair. Each iteration moves about 8 MiB.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "ratio.hpp"
#include "support/loopback.hpp"
#include "connection/framed_connection.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vestrel::FramedConnection;
using Bytes = std::vector<std::uint8_t>;

// Compares throughput of framed traffic at three payload sizes, with raw sockets as the baseline.
// Both benchmarks take their frame count from the same calculation and count header bytes too, so
// their byte rates are comparable. The raw side writes prebuilt frames from a second thread and
// counts bytes; the other side posts a batch to the sender's queue and waits until the receiver's
// handler has counted that many frames. A batch is received in full before the next one starts.
constexpr std::size_t bytesPerIteration = 8 << 20;

// Rounds down, so an iteration moves slightly under the target. With a 5-byte header, 64-byte
// payloads give 121,574 frames, 16 KiB gives 511 and 1 MiB gives 7, since an eighth would just
// exceed 8 MiB. The minimum of one keeps a payload larger than the target from giving no frames.
std::size_t framesPerIteration(std::size_t payloadSize) {
    return std::max<std::size_t>(1, bytesPerIteration / (payloadSize + FramedConnection::headerSize));
}

Bytes frameBytes(std::size_t payloadSize) {
    // The length covers the payload and the one byte that follows the length field, but not the
    // field itself. It is written high byte first: 16,384 becomes 16,385, or 00 00 40 01.
    const auto length = static_cast<std::uint32_t>(payloadSize + 1);
    Bytes frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x11};
    frame.resize(payloadSize + FramedConnection::headerSize, 0x5a);
    return frame;
}

// Baseline: one write per frame on one side, reads of up to 256 KiB on the other.
void BM_RawFrames(benchmark::State& state) {
    const auto payloadSize = static_cast<std::size_t>(state.range(0));
    const auto count = framesPerIteration(payloadSize);
    const Bytes frame = frameBytes(payloadSize);
    asio::io_context context;
    auto pair = vestrel::test::makeTunedLoopbackPair(context);
    Bytes buffer(256 << 10);
    for (auto _ : state) {
        // Writing and reading both block, so they need separate threads; on one thread, a write
        // could fill the socket buffers with nobody reading.
        std::thread writer([&] {
            for (std::size_t i = 0; i < count; ++i) asio::write(pair.accepted, asio::buffer(frame));
        });
        // A read may end inside a frame or span several, so progress is counted in bytes, not
        // frames.
        std::size_t received = 0;
        while (received < count * frame.size()) received += pair.connected.read_some(asio::buffer(buffer));
        writer.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * frame.size()));
}

// Ours: frames sent on one connection's queue and delivered by the other's handler.
void BM_FramedFrames(benchmark::State& state) {
    const auto payloadSize = static_cast<std::size_t>(state.range(0));
    const auto count = framesPerIteration(payloadSize);
    const Bytes payload(payloadSize, 0x5a);
    asio::io_context context;
    auto pair = vestrel::test::makeTunedLoopbackPair(context);
    auto sender = FramedConnection::stream(std::move(pair.accepted), "bench-sender");
    auto receiver = FramedConnection::stream(std::move(pair.connected), "bench-receiver");

    std::mutex mutex;
    std::condition_variable done;
    std::size_t received = 0;  // on the receiver's queue, read under the mutex
    receiver->start([&](FramedConnection::Event event) {
        if (!std::holds_alternative<FramedConnection::Frame>(event)) return;
        std::lock_guard lock(mutex);
        // Only the batch's last frame wakes the benchmark's thread, which avoids a wake-up per
        // frame.
        if (++received == count) done.notify_one();
    });
    sender->start([](FramedConnection::Event) {});

    for (auto _ : state) {
        // The whole batch is sent from one task, so there is a single hop to the queue per
        // iteration.
        sender->queue().async([&] {
            for (std::size_t i = 0; i < count; ++i) sender->send(vestrel::Wire::Kind::video, payload);
        });
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a batch that completes before this point
        // isn't missed.
        done.wait(lock, [&] { return received == count; });
        // The count is reset under the lock and before the next batch is posted, so no frame of
        // that batch can be lost from it.
        received = 0;
    }
    // The 5 is the header, matching the baseline, which counts its whole prebuilt frame.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * (payloadSize + 5)));

    sender->close();
    receiver->close();
    // The receiver's handler refers to local variables here. Waiting on both queues after closing
    // lets work already queued finish before those locals go away.
    sender->queue().sync([] {});
    receiver->queue().sync([] {});
}

constexpr std::int64_t small = 64;
constexpr std::int64_t medium = 16 << 10;
constexpr std::int64_t large = 1 << 20;

// Size and real-time setting form the name, such as "BM_RawFrames/16384/real_time", so changing a
// size here means changing main too.
BENCHMARK(BM_RawFrames)->Arg(small)->Arg(medium)->Arg(large)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedFrames)->Arg(small)->Arg(medium)->Arg(large)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(
        argc, argv,
        {{"frames", "BM_RawFrames/16384/real_time", "BM_FramedFrames/16384/real_time"},
         {"frames_64b", "BM_RawFrames/64/real_time", "BM_FramedFrames/64/real_time"},
         {"frames_1mib", "BM_RawFrames/1048576/real_time", "BM_FramedFrames/1048576/real_time"}});
}
