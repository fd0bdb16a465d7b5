#pragma once
// Forward declarations of the Asio types that connection headers name only by
// reference or behind a pointer, so that the many files including those
// headers don't parse Asio. Sources that use these types include Asio itself
// (boost/asio/ip/tcp.hpp).

namespace boost::asio {
class any_io_executor;
class const_buffer;
template <typename Protocol, typename Executor>
class basic_stream_socket;
namespace ip {
class tcp;
}  // namespace ip
}  // namespace boost::asio

namespace boost::system {
class error_code;
}  // namespace boost::system

namespace vestrel {

// The same type as boost::asio::ip::tcp::socket.
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::any_io_executor>;

}  // namespace vestrel
