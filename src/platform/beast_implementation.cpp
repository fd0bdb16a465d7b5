// Beast's and Asio's TLS (non-template) code, compiled once for the whole
// program: every target builds with BOOST_BEAST_SEPARATE_COMPILATION and
// BOOST_ASIO_SEPARATE_COMPILATION.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
