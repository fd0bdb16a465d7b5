#pragma once
// SocketSendGauge: how many bytes a TCP socket's kernel send buffer still
// holds unsent (SIOCOUTQNSD), readable from any thread. A write completes as
// soon as the kernel has taken the bytes, so on a slow link the send buffer
// can hold seconds of data that the writer no longer sees; this gauge is how
// a sender sees them.
//
// The owner attaches the descriptor once it is connected and detaches it
// before closing it, so the gauge never reads a descriptor that was closed
// and reused. Thread-safe.

#include <cstdint>
#include <mutex>

namespace vestrel {

class SocketSendGauge {
public:
    void attach(int descriptor);
    void detach();
    // Bytes written but not yet sent to the peer; 0 when detached or unknown.
    std::int64_t unsentBytes() const;

private:
    mutable std::mutex lock_;
    int descriptor_ = -1;
};

}  // namespace vestrel
