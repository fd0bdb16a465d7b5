/*
 * Encodes control messages for a link, and works out the unsent bytes and whether the path is
 * relayed by asking the secure channel and the framed connection beneath it.
 */
#include "session/viewer/viewer_link.hpp"

#include <variant>

#include "wire/coders.hpp"

namespace vestrel {

void sendControl(ViewerLink& link, const ControlMessage& message) {
    auto payload = Wire::encode(message);
    if (!payload) return;  // the encoder logs the first failure of each case
    link.send(Wire::Kind::control, std::move(*payload));
}

int64_t SecureChannelLink::bytesInFlight() const {
    return channel_->queuedBytes() + channel_->framed()->unsentInKernel();
}

bool SecureChannelLink::isRelayed() const {
    return std::holds_alternative<FramedConnection::Relay>(channel_->framed()->mode());
}

}  // namespace vestrel
