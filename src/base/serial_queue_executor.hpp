#pragma once
// The Asio side of SerialQueue, for code that owns sockets or timers: the
// queue's strand (`SerialQueue::executor()`) and the shared worker pool.
// Everything else includes base/serial_queue.hpp alone, which keeps Asio out
// of most of the build.

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/serial_queue.hpp"

namespace vestrel {

// The executor of every SerialQueue: a strand on the shared worker pool.
using QueueStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

// The shared worker threads behind every SerialQueue and socket.
boost::asio::thread_pool& sharedWorkerPool();

struct SerialQueue::Strand {
    QueueStrand strand;
};

inline const auto& SerialQueue::executor() const { return strand_->strand; }

}  // namespace vestrel
