// Asio's own (non-template) code, compiled once for the whole program: every
// target builds with BOOST_ASIO_SEPARATE_COMPILATION, so the many files that
// include Asio no longer compile its implementation each.
#include <boost/asio/impl/src.hpp>
