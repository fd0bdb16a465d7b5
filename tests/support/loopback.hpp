#pragma once
// A connected TCP pair on 127.0.0.1 for tests and benchmarks, plus blocking
// helpers for the side a test drives by hand. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vestrel::test {

struct LoopbackPair {
    boost::asio::ip::tcp::socket accepted;   // the side the listener accepted
    boost::asio::ip::tcp::socket connected;  // the side that connected
};

// Both sockets belong to `context`, which need not run: they are meant to be
// handed over or used with blocking calls.
LoopbackPair makeLoopbackPair(boost::asio::io_context& context);
// The same with the socket options the host server gives every connection,
// for measuring what a viewer's connection does.
LoopbackPair makeTunedLoopbackPair(boost::asio::io_context& context);

// Blocking writes and reads on a raw descriptor. Reads give up after the
// timeout and return what arrived (nothing when the peer ended first).
void writeAll(int fd, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> readExactly(int fd, std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Bytes waiting in the descriptor's receive buffer.
std::size_t pendingBytes(int fd);

// Closes with a reset instead of an orderly end.
void resetAndClose(boost::asio::ip::tcp::socket& socket);

// A frame as it travels: length, kind byte, payload.
std::vector<std::uint8_t> frameBytes(std::uint8_t kind, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> headerBytes(std::uint32_t length);

}  // namespace vestrel::test
