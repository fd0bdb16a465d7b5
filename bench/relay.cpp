// Sealed 16 KiB frames from a viewer to the host: through the test relay on
// loopback (a relay-mode framed connection) against a direct TCP connection
// (stream mode), measured in the same run. Prints `ratio relay VALUE`.

#include <condition_variable>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "connection/frame_sealer.hpp"
#include "connection/framed_connection.hpp"
#include "connection/relay_link.hpp"
#include "ratio.hpp"
#include "support/test_relay.hpp"

namespace {

using namespace vestrel;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Each benchmark sets up one connection whose receiving end decrypts and counts frames, and a
// plain viewer socket whose end seals and writes them. Both hand these to the same timed loop,
// which sends a batch and then blocks until the running count shows that the whole batch was
// opened, so the two differ only in the path between the sockets. Sealer and opener must share the
// key and the direction label. The receiver is declared before the connection because the
// connection's handler points back into it.
constexpr std::size_t frameSize = 16 * 1024;
constexpr int framesPerIteration = 64;
constexpr std::uint32_t directionLabel = 0x56310001;

// The host's end: opens every frame it receives and counts them.
class Receiver {
public:
    explicit Receiver(const SymmetricKey& key) : opener_(key, directionLabel) {}

    // The returned handler captures this object, so it must not run after the receiver is gone.
    // Events other than frames are ignored, and a frame that fails to open isn't counted, which
    // shows up as a timeout in `waitFor`.
    FramedConnection::Handler handler() {
        return [this](FramedConnection::Event event) {
            auto* frame = std::get_if<FramedConnection::Frame>(&event);
            if (!frame) return;
            bool opened = opener_.open(frame->payload, frame->kind).ok();
            std::lock_guard lock(mutex_);
            if (opened) ++received_;
            changed_.notify_all();
        };
    }

    // `count` is a running total since construction, not a batch size: the third batch waits for
    // 192.
    void waitFor(long count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return received_ >= count; })) throw std::runtime_error("frames lost");
    }

private:
    FrameSealer opener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    long received_ = 0;
};

// The viewer's end: seals frames and writes them on a plain socket.
void sendFrames(tcp::socket& socket, FrameSealer& sealer) {
    std::vector<std::uint8_t> payload(frameSize, 0x5A);
    std::vector<std::uint8_t> out;
    for (int i = 0; i < framesPerIteration; ++i) {
        auto sealed = sealer.seal(payload, Wire::Kind::video);
        // The length covers the kind byte as well as the sealed bytes, hence the extra 1. It goes
        // out most significant byte first: 0x4011 would be sent as 00 00 40 11.
        const auto length = static_cast<std::uint32_t>(sealed->size() + 1);
        out.insert(out.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                               std::uint8_t(length), static_cast<std::uint8_t>(Wire::Kind::video)});
        out.insert(out.end(), sealed->begin(), sealed->end());
    }
    asio::write(socket, asio::buffer(out));
}

void run(benchmark::State& state, tcp::socket& viewer, Receiver& receiver, FrameSealer& sealer) {
    long expected = 0;
    for (auto _ : state) {
        sendFrames(viewer, sealer);
        expected += framesPerIteration;
        receiver.waitFor(expected);
    }
    // Counts payload only, without headers or sealing overhead: 64 frames of 16,384 bytes make 1
    // MiB per iteration.
    state.SetBytesProcessed(state.iterations() * framesPerIteration * static_cast<long>(frameSize));
}

void BM_Direct16KiB(benchmark::State& state) {
    auto key = SymmetricKey::random();
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket viewer(io);
    // Connecting before `accept` works on one thread because the listening socket's backlog
    // completes the connection.
    viewer.connect(acceptor.local_endpoint());
    auto accepted = acceptor.accept();
    Receiver receiver(key);
    auto connection = FramedConnection::stream(std::move(accepted), "viewer");
    connection->start(receiver.handler());
    FrameSealer sealer(key, directionLabel);
    run(state, viewer, receiver, sealer);
    connection->close();
}

void BM_Relay16KiB(benchmark::State& state) {
    auto key = SymmetricKey::random();
    testing::TestRelay relay;
    RelayAddress address{relay.baseLink() + "/", "ROOM", std::nullopt};
    auto endpoint = relayEndpoint(*relaySocketURL(address, "session", std::string("bench")));
    RelayHello hello{1, "session", "ROOM", "bench", "TOKEN", std::nullopt};
    auto text = hello.encode();
    Receiver receiver(key);
    auto connection =
        FramedConnection::relay(*endpoint, relayOptions(std::nullopt), {text.begin(), text.end()}, "relay-viewer");
    connection->start(receiver.handler());
    // The session name must match the one in the URL and the hello above.
    auto session = relay.knock("bench", 10s);
    if (!session) throw std::runtime_error("the relay never saw the session");
    asio::io_context io;
    tcp::socket viewer(io);
    viewer.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), session->viewerPort));
    FrameSealer sealer(key, directionLabel);
    run(state, viewer, receiver, sealer);
    connection->close();
}

// Wall time is needed because the calling thread mostly waits. It also adds the `/real_time`
// suffix that the names in `main` must match.
BENCHMARK(BM_Direct16KiB)->UseRealTime();
BENCHMARK(BM_Relay16KiB)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(argc, argv, {{"relay", "BM_Direct16KiB/real_time", "BM_Relay16KiB/real_time"}});
}
