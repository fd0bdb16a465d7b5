#pragma once
// ViewerLink: what a viewer session needs of its viewer's sealed channel:
// sending frames, closing, who is at the other end and how much the viewer
// still has to receive. SecureChannelLink is the real one; tests use a double
// whose bytes in flight they set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/secure_channel.hpp"

namespace vestrel {

class ViewerLink {
public:
    using Receiver = SecureChannel::Receiver;
    using Completion = SecureChannel::Completion;

    virtual ~ViewerLink() = default;
    // Installs the receiver; events that arrived before are replayed in order. Any thread.
    virtual void setReceiver(Receiver receiver) = 0;
    // Seals and sends one frame, in call order. Any thread.
    virtual void send(Wire::Kind kind, Bytes payload, Completion completion = {}) = 0;
    // Closes the connection; idempotent; the receiver then gets `Closed`. Any thread.
    virtual void close() = 0;
    // True once the connection has closed, even while events read before it
    // still wait to reach the receiver. Any thread.
    virtual bool closeSeen() const = 0;
    // Bytes the viewer hasn't received yet as far as this host can tell:
    // frames sent and not yet written (`SecureChannel::queuedBytes`), plus
    // what the kernel still holds unsent. Any thread.
    virtual int64_t bytesInFlight() const = 0;
    virtual bool isRelayed() const = 0;
    virtual const PeerInfo& peer() const = 0;
    virtual const std::string& keyID() const = 0;
};

// Encodes a control message with the shared wire encoder and sends it as a
// control frame; a message that can't be encoded is dropped.
void sendControl(ViewerLink& link, const ControlMessage& message);

class SecureChannelLink final : public ViewerLink {
public:
    explicit SecureChannelLink(std::shared_ptr<SecureChannel> channel) : channel_(std::move(channel)) {}

    void setReceiver(Receiver receiver) override { channel_->setReceiver(std::move(receiver)); }
    void send(Wire::Kind kind, Bytes payload, Completion completion) override {
        channel_->send(kind, std::move(payload), std::move(completion));
    }
    void close() override { channel_->framed()->close(); }
    bool closeSeen() const override { return channel_->closeSeen(); }
    int64_t bytesInFlight() const override;
    bool isRelayed() const override;
    const PeerInfo& peer() const override { return channel_->peer(); }
    const std::string& keyID() const override { return channel_->keyID(); }

    const std::shared_ptr<SecureChannel>& channel() const { return channel_; }

private:
    std::shared_ptr<SecureChannel> channel_;
};

}  // namespace vestrel
