#include "platform/socket_send_gauge.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace vestrel {

void SocketSendGauge::attach(int descriptor) {
    std::lock_guard guard(lock_);
    descriptor_ = descriptor;
}

void SocketSendGauge::detach() {
    std::lock_guard guard(lock_);
    descriptor_ = -1;
}

std::int64_t SocketSendGauge::unsentBytes() const {
    std::lock_guard guard(lock_);
    if (descriptor_ < 0) return 0;
    int unsent = 0;
    // Held under the lock so detach() (and then the close) waits for a read in progress.
    if (::ioctl(descriptor_, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return 0;
    return unsent;
}

}  // namespace vestrel
