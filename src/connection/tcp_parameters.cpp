/*
 * Sets a TcpParameters on a viewer's socket with setsockopt, giving up at the first option the
 * system refuses, except for the traffic class, whose failure is dropped.
 */
#include "connection/tcp_parameters.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

namespace vestrel {
namespace {

using boost::asio::ip::tcp;

// The error carries the option's name and the system's text for errno, so applyTo hands it on as
// it is.
Result<void> setIntOption(tcp::socket& socket, int level, int name, int value, const char* optionName) {
    if (::setsockopt(socket.native_handle(), level, name, &value, sizeof value) == 0) return {};
    return makeError(std::string("Couldn't set ") + optionName + " on a viewer connection: " +
                     std::generic_category().message(errno) + ".");
}

}  // namespace

Result<void> TcpParameters::applyTo(tcp::socket& socket) const {
    if (auto r = setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, noDelay ? 1 : 0, "TCP_NODELAY"); !r) return r;
    if (auto r = setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, keepalive ? 1 : 0, "SO_KEEPALIVE"); !r) return r;
    // With keepalive off, the three timings stay at the system's values.
    if (keepalive) {
        const auto idle = static_cast<int>(keepaliveIdle.count());
        const auto interval = static_cast<int>(keepaliveInterval.count());
        if (auto r = setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle, "TCP_KEEPIDLE"); !r) return r;
        if (auto r = setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, interval, "TCP_KEEPINTVL"); !r) return r;
        if (auto r = setIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, keepaliveCount, "TCP_KEEPCNT"); !r) return r;
    }
    // The traffic class is a hint; a network stack that refuses it changes nothing.
    boost::system::error_code ignored;
    // The address family picks the option below. If the endpoint can't be read, Asio gives back a
    // default one, whose address is IPv4, so the IPv4 option is tried. DSCP fills the upper six
    // bits of the byte: 34 << 2 is 136.
    const bool v6 = socket.local_endpoint(ignored).address().is_v6();
    (void)setIntOption(socket, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_TCLASS : IP_TOS, dscp << 2, "traffic class");
    return {};
}

}  // namespace vestrel
