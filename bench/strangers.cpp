// A known-key connect (connect, hello, server hello, finish, until the server
// hands out the channel) while 1,000 idle connections are open to the same
// host, against the same connect with nothing else open. The host keeps at
// most 64 connections without a channel, so the idle ones cost it little.

#include <vector>

#include "known_key_connect.hpp"
#include "ratio.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vestrel::Bytes;
using vestrel::SymmetricKey;
using vestrel::bench::bytesOf;
using vestrel::bench::connectOnce;
using vestrel::bench::Host;
namespace QuinCrypto = vestrel::QuinCrypto;

void runConnects(benchmark::State& state, std::size_t idleConnections) {
    Host host;
    asio::io_context context;
    std::vector<tcp::socket> idle;
    idle.reserve(idleConnections);
    for (std::size_t i = 0; i < idleConnections; ++i) {
        idle.emplace_back(context);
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

void BM_ConnectAlone(benchmark::State& state) { runConnects(state, 0); }
void BM_ConnectAmongIdleStrangers(benchmark::State& state) { runConnects(state, 1000); }

BENCHMARK(BM_ConnectAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectAmongIdleStrangers)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(
        argc, argv, {{"strangers", "BM_ConnectAlone/real_time", "BM_ConnectAmongIdleStrangers/real_time"}});
}
