/*
 * Builds connected socket pairs on the loopback interface and drives one end with plain blocking
 * system calls. The descriptor helpers loop over partial transfers, so callers deal in whole
 * buffers, and the two byte builders produce the length-prefixed frames a test writes by hand.
 */
#include "support/loopback.hpp"

#include "connection/framed_connection.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace vestrel::test {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackPair makeLoopbackPair(asio::io_context& context) {
    // Port 0 lets the system choose a free port, which local_endpoint() then reports to the
    // connecting side.
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket connected(context);
    // One thread can connect before it accepts, because the kernel completes the handshake for a
    // listening socket and queues the connection.
    connected.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    return LoopbackPair{std::move(accepted), std::move(connected)};
}

LoopbackPair makeTunedLoopbackPair(asio::io_context& context) {
    LoopbackPair pair = makeLoopbackPair(context);
    for (auto* socket : {&pair.accepted, &pair.connected}) (void)FramedConnection::parameters().applyTo(*socket);
    return pair;
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a peer that has closed causes an error, thrown below, instead of a
        // SIGPIPE that would end the test process.
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("test write failed: " + std::to_string(errno));
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> readExactly(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (done < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which works out the
        // time left afresh.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
        const auto n = ::recv(fd, bytes.data() + done, count - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer ended its side; other errors, such as a reset, also end the read
        // with what arrived before.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::size_t pendingBytes(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) return 0;
    return static_cast<std::size_t>(count);
}

void resetAndClose(tcp::socket& socket) {
    // Lingering for zero seconds makes close drop unsent data and send a reset.
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
}

std::vector<std::uint8_t> headerBytes(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::vector<std::uint8_t> frameBytes(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    // The length counts the kind byte too: a payload of 3 bytes gives the header 00 00 00 04 and 8
    // bytes in all.
    auto bytes = headerBytes(static_cast<std::uint32_t>(payload.size() + 1));
    bytes.push_back(kind);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace vestrel::test
