// Known-key connects (connect, hello, server hello, finish, until the server
// hands out the channel) from 127.0.0.1, against the same connects with
// nothing else going on:
//  - strangers: while 1,000 idle connections from 200 other addresses are
//    open. The host keeps at most 64 connections without a channel, so the
//    idle ones cost it little.
//  - strangers_churn: while one device on 127.0.0.2 opens connections as
//    fast as it can, holding up to 256 open. It keeps to its own share of
//    the host's places, so the viewer's handshakes go on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "known_key_connect.hpp"
#include "ratio.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vestrel::bench::connectOnce;
using vestrel::bench::Host;

// 127.0.0.2 and up: other devices than the viewer's 127.0.0.1.
asio::ip::address_v4 otherDevice(std::size_t n) {
    return asio::ip::address_v4(asio::ip::address_v4::loopback().to_uint() + 1 + static_cast<std::uint32_t>(n));
}

// One device opening connections to the host as fast as it can on its own
// thread, closing its oldest (with a reset, leaving nothing behind) once it
// holds `most` open.
class Churn {
public:
    Churn(std::uint16_t port, const asio::ip::address_v4& from, std::size_t most)
        : thread_([this, port, from, most] { run(port, from, most); }) {}
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    std::size_t opened() const { return opened_; }

private:
    void run(std::uint16_t port, const asio::ip::address_v4& from, std::size_t most) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from.to_uint());
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_port = htons(port);
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::deque<int> open;
        while (!stop_) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int on = 1;
            ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
            // A full accept queue drops the connect: give up on it soon and try the next.
            timeval patience{0, 200'000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
                resetAndClose(fd);
                continue;
            }
            ++opened_;
            open.push_back(fd);
            if (open.size() > most) {
                resetAndClose(open.front());
                open.pop_front();
            }
        }
        for (int fd : open) resetAndClose(fd);
    }
    static void resetAndClose(int fd) {
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};

void BM_ConnectAlone(benchmark::State& state) { vestrel::bench::connectOneAfterAnother(state); }

void BM_ConnectAmongIdleStrangers(benchmark::State& state) {
    Host host;
    asio::io_context context;
    std::vector<tcp::socket> idle;
    idle.reserve(1000);
    for (std::size_t i = 0; i < 1000; ++i) {
        idle.emplace_back(context);
        idle.back().open(tcp::v4());
        idle.back().bind({otherDevice(i % 200), 0});
        idle.back().connect({asio::ip::address_v4::loopback(), host.port});
    }
    // The host accepts the idle connections one by one (closing the oldest
    // past its limit); a first connect waits behind them all. Measured is a
    // connect while they are open, not the accept backlog.
    connectOnce(context, host);
    std::size_t done = 1;
    host.waitForChannels(done);
    for (auto _ : state) {
        connectOnce(context, host);
        host.waitForChannels(++done);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ConnectDuringChurn(benchmark::State& state) {
    Host host;
    asio::io_context context;
    Churn churn(host.port, otherDevice(0), 256);
    // The device is in full swing before the viewer starts.
    while (churn.opened() < 1000) std::this_thread::yield();
    const std::size_t churnedBefore = churn.opened();
    const auto started = std::chrono::steady_clock::now();
    std::size_t done = 0;
    for (auto _ : state) {
        connectOnce(context, host);
        host.waitForChannels(++done);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["churn_per_s"] = static_cast<double>(churn.opened() - churnedBefore) / elapsed.count();
}

BENCHMARK(BM_ConnectAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectAmongIdleStrangers)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Five seconds of the viewer's connects against the churn.
BENCHMARK(BM_ConnectDuringChurn)->UseRealTime()->MinTime(5.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(
        argc, argv,
        {{"strangers", "BM_ConnectAlone/real_time", "BM_ConnectAmongIdleStrangers/real_time"},
         {"strangers_churn", "BM_ConnectAlone/real_time", "BM_ConnectDuringChurn/min_time:5.000/real_time"}});
}
