/*
 * Plays the viewer's half of a handshake over a blocking socket while a real server answers
 * through callbacks set up in Host. connectOneAfterAnother builds one Host, then alternates
 * connectOnce with waitForChannels, so one handshake is over before the next begins. connectOnce
 * takes the port, key and viewer identity from Host and leaves the framing to writeHandshake and
 * readHandshake. The channel count passes from the server's callback to the waiting benchmark
 * under Host's mutex.
 */
#pragma once
// A host server over loopback whose policy trusts one key, and the viewer's
// side of one known-key handshake against it (connect, hello, server hello,
// finish), for the benchmarks that time such connects.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "connection/host_server.hpp"
#include "connection/quin_crypto.hpp"
#include "support/loopback.hpp"
#include "support/platform/recording_mdns_advertiser.hpp"
#include "wire/coders.hpp"

namespace vestrel::bench {

namespace asio = boost::asio;
using asio::ip::tcp;

template <class Array>
inline Bytes bytesOf(const Array& array) {
    return Bytes(array.begin(), array.end());
}

inline PeerInfo identity(const char* name, vestrel::DevicePlatform platform) {
    PeerInfo peer;
    peer.deviceID = vestrel::Uuid::random();
    peer.name = name;
    peer.platform = platform;
    peer.appVersion = "1.0";
    return peer;
}

// A host server on a free port whose policy trusts one key.
struct Host {
    PeerInfo mac = identity("Bench Mac", vestrel::DevicePlatform::mac);
    PeerInfo viewer = identity("Bench iPad", vestrel::DevicePlatform::iPad);
    SymmetricKey key = SymmetricKey::random();
    // Computed from key, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::string keyID = QuinCrypto::keyID(key);
    std::shared_ptr<vestrel::HostServer> server;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable opened;
    std::size_t channels = 0;

    Host() {
        vestrel::HostServerOptions options{0};
        options.scheduler = std::make_shared<vestrel::QueueScheduler>();
        server = vestrel::HostServer::make(std::make_shared<vestrel::RecordingMdnsAdvertiser>(), options);
        vestrel::ServerPolicy policy;
        policy.me = [this] { return mac; };
        policy.trustKey = [this](const std::string& id, const PeerInfo&) -> std::optional<SymmetricKey> {
            if (id == keyID) return key;
            return std::nullopt;
        };
        server->policy = policy;
        server->onChannel = [this](std::shared_ptr<vestrel::SecureChannel> channel) {
            // The benchmarks need only the fact that a channel opened, so it is closed at once and
            // connections don't pile up over many iterations.
            channel->framed()->close();
            std::lock_guard lock(mutex);
            ++channels;
            opened.notify_one();
        };
        std::promise<std::uint16_t> ready;
        bool reported = false;
        server->onState = [&](const vestrel::HostServer::State& state) {
            if (auto* r = std::get_if<vestrel::HostServer::Ready>(&state); r && !reported) {
                reported = true;
                ready.set_value(r->port);
            }
        };
        // The policy and both callbacks are set before this call, so nothing it sets off can
        // arrive before they are in place.
        server->setAdvertisement(vestrel::MacAdvertisement{mac.deviceID, mac.name, vestrel::MacKind::macMini, "", 1});
        port = ready.get_future().get();
    }
    // Stops the server while all members still exist. The mutex and the condition variable are
    // declared after server and would otherwise be destroyed before it, though onChannel uses
    // them.
    ~Host() { server->stopAndWait(); }

    // The count is a total since the Host was made, not since the last call: after two connects,
    // the third waits for 3. It returns at once if the total is already reached.
    void waitForChannels(std::size_t count) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return channels >= count; });
    }
};

inline void writeHandshake(tcp::socket& socket, const Handshake& message) {
    test::writeAll(socket.native_handle(), test::frameBytes(0x01, *Wire::encode(message)));
}

inline Handshake readHandshake(tcp::socket& socket) {
    const auto header = test::readExactly(socket.native_handle(), 5);
    if (header.size() != 5) throw std::runtime_error("the host sent no handshake message");
    // The length is big-endian and counts the fifth header byte, which has already been read, so
    // the payload is one byte shorter. Header bytes 0, 0, 1, 44 give 300, and 299 bytes are left
    // to read.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | header[3];
    const auto payload = test::readExactly(socket.native_handle(), length - 1);
    auto message = Wire::decode<Handshake>(payload);
    if (!message) throw std::runtime_error("the host sent an undecodable handshake message");
    return *message;
}

// The viewer's side of one known-key handshake.
inline void connectOnce(asio::io_context& context, Host& host) {
    // The context only serves to construct the socket. Nothing runs it, since the connect, the
    // writes and the reads all block. The socket closes when this function returns.
    tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), host.port});
    // Without this, a small message could be held back until earlier data is acknowledged, and the
    // benchmark would time that delay.
    socket.set_option(tcp::no_delay(true));
    auto ephemeral = QuinCrypto::EphemeralKey::generate();
    Bytes publicKey = bytesOf(ephemeral.publicKey());
    Bytes nonce = QuinCrypto::randomBytes(QuinCrypto::nonceSize);
    writeHandshake(socket, Handshake{Handshake::ClientHello{1, host.viewer, {host.keyID}, publicKey, nonce}});
    auto reply = readHandshake(socket);
    auto* hello = reply.as<Handshake::ServerHello>();
    if (!hello) throw std::runtime_error("the host did not answer with a server hello");
    // The viewer's values come from this side and the host's from its reply, in the same order the
    // host must use. A difference in any of them makes the proof check below fail.
    auto transcript = QuinCrypto::transcript(QuinCrypto::Road::knownKey, host.viewer.deviceID, hello->server.deviceID,
                                             publicKey, hello->ephemeral, nonce, hello->nonce);
    if (!QuinCrypto::verifyProof(hello->proof, host.key, QuinCrypto::Role::mac, transcript)) {
        throw std::runtime_error("the host's proof did not check out");
    }
    auto proof = QuinCrypto::proof(host.key, QuinCrypto::Role::viewer, transcript);
    writeHandshake(socket, Handshake{Handshake::ClientFinish{bytesOf(proof)}});
    // The viewer would need these keys for its channel, so deriving them belongs to the cost of a
    // connect although nothing is sealed with them here.
    benchmark::DoNotOptimize(QuinCrypto::channelKeys(ephemeral, hello->ephemeral, host.key, transcript));
}

// Known-key connects one after another to a fresh host, each until its channel opened.
inline void connectOneAfterAnother(benchmark::State& state) {
    Host host;
    asio::io_context context;
    std::size_t done = 0;
    for (auto _ : state) {
        connectOnce(context, host);
        // connectOnce returns once the finish is written, when the host may still be checking it.
        // Waiting here brings the rest of the host's work into the iteration.
        host.waitForChannels(++done);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace vestrel::bench
