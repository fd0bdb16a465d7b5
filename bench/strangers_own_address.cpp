// Known-key connects from the viewer's own address while other connections
// from that same address crowd the host's places for strangers, as they do
// behind one NAT or through the relay. Ten connects per case, each timed from
// the connect until the host hands out the channel:
//  - commits: 8 connections each hold a pairCommit;
//  - unfinished: 8 each hold one byte of a frame never finished;
//  - hellos: 8 each hold a clientHello naming the viewer's key identifier,
//    answered by the host and never finished;
//  - flood: two threads open silent connections as fast as they can (the
//    rate is printed);
//  - relayed: through the test relay, 8 relayed connections each hold a
//    pairCommit, and the viewer comes through the relay too.
// Every crowd opens a connection again as soon as it can after the host
// closes one: a round trip of a nearby network (1 ms) later, the soonest an
// attacker elsewhere learns of the close and connects again (loopback has
// no round trip of its own). The
// crowds share the viewer's processor at the lowest priority, so they act
// only while the viewer waits for the host: an attacker elsewhere can't hold
// the viewer up between its connect and its hello, a gap no host can see
// into, while here any thread of a loaded machine could.
// `ratio strangers_own_address` is 1 s over the worst connect of all cases,
// 0 when any connect failed: at least 1 means none took longer than a second.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "connection/relay_link.hpp"
#include "known_key_connect.hpp"
#include "support/test_relay.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vestrel::bench::Host;

constexpr int connectsPerCase = 10;
constexpr int crowdSize = 8;
constexpr auto roundTrip = 1ms;

struct CaseResult {
    double worstSeconds = 0;
    bool failed = false;
    std::string failure;
};
std::map<std::string, CaseResult> results;

// A connect from 127.0.0.1 to the host's port; -1 when it didn't connect in time.
int connectFromViewersAddress(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval patience{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The viewer's processor: the calling thread keeps to the one it runs on
// until this ends.
class ViewersProcessor {
public:
    ViewersProcessor() : cpu_(::sched_getcpu()) {
        ::pthread_getaffinity_np(::pthread_self(), sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    }
    ~ViewersProcessor() { ::pthread_setaffinity_np(::pthread_self(), sizeof before_, &before_); }
    int cpu() const { return cpu_; }

private:
    const int cpu_;
    cpu_set_t before_{};
};

// The calling thread moves to the viewer's processor and runs there only
// while it has nothing else to do.
void runBehindTheViewer(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    sched_param none{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
}

void resetAndClose(int fd) {
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

vestrel::Bytes handshakeFrame(const vestrel::Handshake& message) {
    return vestrel::test::frameBytes(0x01, *vestrel::Wire::encode(message));
}

vestrel::Bytes pairCommitFrame() {
    auto stranger = vestrel::bench::identity("Stranger", vestrel::DevicePlatform::iPhone);
    return handshakeFrame(
        vestrel::Handshake{vestrel::Handshake::PairCommit{1, stranger, vestrel::QuinCrypto::randomBytes(32)}});
}

// How a crowd's connection is opened: a socket that has sent its opening bytes, or -1.
using Opener = std::function<int()>;

// A crowd of connections on a thread of its own: each one that the host
// closes is opened again at once; what the host sends them is read and dropped.
class Crowd {
public:
    Crowd(int cpu, std::size_t size, Opener open)
        : size_(size), open_(std::move(open)), thread_([this, cpu] { run(cpu); }) {}
    ~Crowd() {
        stop_ = true;
        thread_.join();
    }
    // Waits until the host holds every connection of the crowd (none is on
    // its way back after the host closed it), each answered once when
    // `answered` (a pairCommit's challenge, a hello's server hello).
    void waitUntilHolding(Host& host, bool answered) const {
        while (held_ < size_ || (answered && answered_ < size_) || host.server->strangers() != size_) {
            std::this_thread::sleep_for(1ms);
        }
    }
    std::size_t reopened() const { return reopened_; }

private:
    void run(int cpu) {
        runBehindTheViewer(cpu);
        std::vector<int> fds(size_, -1);
        std::vector<Clock::time_point> closedAt(size_);
        std::vector<bool> heard(size_, false);
        std::array<std::uint8_t, 4096> scratch{};
        while (!stop_) {
            std::size_t open = 0;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                auto& fd = fds[i];
                if (fd < 0 && !stop_ && Clock::now() - closedAt[i] >= roundTrip) {
                    fd = open_();
                    if (fd >= 0 && held_ >= size_) ++reopened_;
                }
                if (fd >= 0) ++open;
            }
            if (open == size_ && held_ < size_) held_ = size_;
            std::vector<pollfd> polled;
            for (int fd : fds) polled.push_back({fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), open == size_ ? 10 : 1) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i] < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const auto n = ::recv(fds[i], scratch.data(), scratch.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    resetAndClose(fds[i]);
                    fds[i] = -1;
                    closedAt[i] = Clock::now();
                } else if (n > 0 && !heard[i]) {
                    heard[i] = true;
                    ++answered_;
                }
            }
        }
        for (int fd : fds) {
            if (fd >= 0) resetAndClose(fd);
        }
    }

    const std::size_t size_;
    const Opener open_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> reopened_{0};
    std::atomic<std::size_t> answered_{0};  // places whose first connection the host answered
    std::thread thread_;
};

// Opens silent connections from 127.0.0.1 as fast as it can, holding up to
// `most` and closing its oldest with a reset.
class Flood {
public:
    Flood(int cpu, std::uint16_t port, std::size_t most)
        : thread_([this, cpu, port, most] { run(cpu, port, most); }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    std::size_t opened() const { return opened_; }

private:
    void run(int cpu, std::uint16_t port, std::size_t most) {
        runBehindTheViewer(cpu);
        std::deque<int> open;
        while (!stop_) {
            const int fd = connectFromViewersAddress(port);
            if (fd < 0) continue;
            ++opened_;
            open.push_back(fd);
            if (open.size() > most) {
                resetAndClose(open.front());
                open.pop_front();
            }
        }
        for (int fd : open) resetAndClose(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};

// The viewer's side of one known-key handshake on a connected socket, its
// hello made before the connect as a viewer ready to go would. Throws when
// the host closes or doesn't answer.
struct PreparedHello {
    explicit PreparedHello(Host& host)
        : ephemeral(vestrel::QuinCrypto::EphemeralKey::generate()),
          publicKey(vestrel::bench::bytesOf(ephemeral.publicKey())),
          nonce(vestrel::QuinCrypto::randomBytes(vestrel::QuinCrypto::nonceSize)),
          frame(handshakeFrame(vestrel::Handshake{
              vestrel::Handshake::ClientHello{1, host.viewer, {host.keyID}, publicKey, nonce}})) {}

    void finish(tcp::socket& socket, Host& host) {
        auto reply = vestrel::bench::readHandshake(socket);
        auto* hello = reply.as<vestrel::Handshake::ServerHello>();
        if (!hello) throw std::runtime_error("the host did not answer the hello with its own");
        auto transcript = vestrel::QuinCrypto::transcript(vestrel::QuinCrypto::Road::knownKey, host.viewer.deviceID,
                                                          hello->server.deviceID, publicKey, hello->ephemeral, nonce,
                                                          hello->nonce);
        auto proof = vestrel::QuinCrypto::proof(host.key, vestrel::QuinCrypto::Role::viewer, transcript);
        vestrel::bench::writeHandshake(
            socket, vestrel::Handshake{vestrel::Handshake::ClientFinish{vestrel::bench::bytesOf(proof)}});
    }

    vestrel::QuinCrypto::EphemeralKey ephemeral;
    vestrel::Bytes publicKey;
    vestrel::Bytes nonce;
    vestrel::Bytes frame;
};

// Waits until the host has handed out `count` channels; false after 5 s.
bool channelsReach(Host& host, std::size_t count) {
    std::unique_lock lock(host.mutex);
    return host.opened.wait_for(lock, 5s, [&] { return host.channels >= count; });
}

// Runs the connects of one case, each timed by `connectOnce` (which returns
// once the channel is handed out, or throws), and records the worst. Each
// starts once `settled` returns: the crowd holds its places again.
void timeConnects(benchmark::State& state, const std::string& name, const std::function<void()>& settled,
                  const std::function<void()>& connectOnce) {
    auto& result = results[name];
    for (auto _ : state) {
        settled();
        const auto started = Clock::now();
        try {
            connectOnce();
        } catch (const std::exception& error) {
            result.failed = true;
            result.failure = error.what();
            state.SkipWithError(error.what());
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - started;
        state.SetIterationTime(took.count());
        result.worstSeconds = std::max(result.worstSeconds, took.count());
    }
    state.counters["worst_ms"] = result.worstSeconds * 1000;
}

void directConnects(benchmark::State& state, const std::string& name, Host& host,
                    const std::function<void()>& settled = [] {}) {
    std::size_t channels = host.channels;
    asio::io_context context;
    timeConnects(state, name, settled, [&] {
        PreparedHello hello(host);
        tcp::socket socket(context);
        socket.connect({asio::ip::address_v4::loopback(), host.port});
        socket.set_option(tcp::no_delay(true));
        vestrel::test::writeAll(socket.native_handle(), hello.frame);
        hello.finish(socket, host);
        if (!channelsReach(host, ++channels)) throw std::runtime_error("the host never opened the channel");
    });
}

// A crowd of 8 from the viewer's address, each opened with `opening`.
void directCrowdCase(benchmark::State& state, const std::string& name, bool answered,
                     const std::function<vestrel::Bytes(Host&)>& opening) {
    Host host;
    ViewersProcessor viewers;
    Crowd crowd(viewers.cpu(), crowdSize, [&] {
        const int fd = connectFromViewersAddress(host.port);
        if (fd >= 0) vestrel::test::writeAll(fd, opening(host));
        return fd;
    });
    crowd.waitUntilHolding(host, answered);
    directConnects(state, name, host, [&] { crowd.waitUntilHolding(host, answered); });
    state.counters["crowd_reopened"] = static_cast<double>(crowd.reopened());
}

void BM_WhileEightHoldPairCommits(benchmark::State& state) {
    directCrowdCase(state, "commits", true, [](Host&) { return pairCommitFrame(); });
}

void BM_WhileEightHoldAnUnfinishedFrame(benchmark::State& state) {
    directCrowdCase(state, "unfinished", false, [](Host&) { return vestrel::Bytes{0}; });
}

void BM_WhileEightHoldTheViewersHello(benchmark::State& state) {
    directCrowdCase(state, "hellos", true, [](Host& host) {
        return handshakeFrame(vestrel::Handshake{vestrel::Handshake::ClientHello{
            1, host.viewer, {host.keyID}, vestrel::QuinCrypto::randomBytes(32),
            vestrel::QuinCrypto::randomBytes(vestrel::QuinCrypto::nonceSize)}});
    });
}

void BM_DuringASilentFlood(benchmark::State& state) {
    Host host;
    ViewersProcessor viewers;
    Flood first(viewers.cpu(), host.port, 128);
    Flood second(viewers.cpu(), host.port, 128);
    while (first.opened() + second.opened() < 2000) std::this_thread::yield();
    const std::size_t before = first.opened() + second.opened();
    const auto started = Clock::now();
    directConnects(state, "flood", host);
    const std::chrono::duration<double> elapsed = Clock::now() - started;
    const double rate = static_cast<double>(first.opened() + second.opened() - before) / elapsed.count();
    state.counters["flood_per_s"] = rate;
    std::printf("flood of %.0f connections a second\n", rate);
}

// Relayed connections: each opens its session socket to the test relay, is
// handed to the host server as the relay agent would, and is bridged to a
// plain TCP socket the viewer (or the crowd) writes to.
class RelayedConnections {
public:
    explicit RelayedConnections(Host& host) : host_(host) {}
    // The viewer's end of a new relayed connection; throws when the relay never saw it.
    int open() {
        const std::string name = "s" + std::to_string(next_++);
        vestrel::RelayAddress address{relay_.baseLink() + "/", "ROOM", std::nullopt};
        auto endpoint = vestrel::relayEndpoint(*vestrel::relaySocketURL(address, "session", name));
        vestrel::RelayHello hello{1, "session", "ROOM", name, "TOKEN", std::nullopt};
        const auto text = hello.encode();
        host_.server->accept(vestrel::FramedConnection::relay(*endpoint, vestrel::relayOptions(std::nullopt),
                                                              {text.begin(), text.end()}, "relay-viewer"));
        auto session = relay_.knock(name, 5s);
        if (!session) return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in bridge{};
        bridge.sin_family = AF_INET;
        bridge.sin_port = htons(session->viewerPort);
        bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&bridge), sizeof bridge) != 0) {
            ::close(fd);
            return -1;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

private:
    Host& host_;
    vestrel::testing::TestRelay relay_;
    std::atomic<int> next_{0};
};

void BM_ThroughTheRelayWhileEightHoldPairCommits(benchmark::State& state) {
    Host host;
    RelayedConnections relayed(host);
    ViewersProcessor viewers;
    Crowd crowd(viewers.cpu(), crowdSize, [&] {
        const int fd = relayed.open();
        if (fd >= 0) vestrel::test::writeAll(fd, pairCommitFrame());
        return fd;
    });
    crowd.waitUntilHolding(host, true);
    std::size_t channels = host.channels;
    asio::io_context context;
    timeConnects(state, "relayed", [&] { crowd.waitUntilHolding(host, true); }, [&] {
        PreparedHello hello(host);
        const int fd = relayed.open();
        if (fd < 0) throw std::runtime_error("the relay never saw the viewer's session");
        tcp::socket socket(context, tcp::v4(), fd);
        vestrel::test::writeAll(fd, hello.frame);
        hello.finish(socket, host);
        if (!channelsReach(host, ++channels)) throw std::runtime_error("the host never opened the channel");
    });
    state.counters["crowd_reopened"] = static_cast<double>(crowd.reopened());
}

BENCHMARK(BM_WhileEightHoldPairCommits)->Iterations(connectsPerCase)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WhileEightHoldAnUnfinishedFrame)->Iterations(connectsPerCase)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WhileEightHoldTheViewersHello)->Iterations(connectsPerCase)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DuringASilentFlood)->Iterations(connectsPerCase)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThroughTheRelayWhileEightHoldPairCommits)->Iterations(connectsPerCase)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double worst = 0;
    bool failed = results.empty();
    for (const auto& [name, result] : results) {
        std::printf("%s: worst connect %.1f ms%s%s\n", name.c_str(), result.worstSeconds * 1000,
                    result.failed ? ", failed: " : "", result.failed ? result.failure.c_str() : "");
        worst = std::max(worst, result.worstSeconds);
        failed = failed || result.failed;
    }
    std::printf("ratio strangers_own_address %.3f\n", failed || worst <= 0 ? 0.0 : 1.0 / worst);
    return failed ? 1 : 0;
}
