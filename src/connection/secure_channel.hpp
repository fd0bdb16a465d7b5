#pragma once
// SecureChannel: a viewer's connection after a successful handshake. Every
// frame this computer sends is sealed; every frame the viewer sends is opened,
// decoded by its kind and handed to one receiver as an Incoming value.
//
// Queue: all state lives on the framed connection's queue. setReceiver and
// send may be called from any thread and hop there; the receiver is called
// there, one event at a time, and never after it got `Closed`.
//
// Lifetime: the connection's handler holds the channel, so it lives while
// its connection is open even when nobody else holds it. Close it by closing
// framed(). Events that arrive before a receiver is set wait in a backlog and
// are replayed in order when it is.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connection/frame_sealer.hpp"
#include "connection/framed_connection.hpp"
#include "wire/control_message.hpp"
#include "wire/input_event.hpp"
#include "wire/media_packets.hpp"
#include "wire/peer_info.hpp"

namespace vestrel {

class SecureChannel : public std::enable_shared_from_this<SecureChannel> {
public:
    struct Closed {
        // The viewer's rejection message, or the connection's reason; none for an orderly end.
        std::optional<std::string> reason;
    };
    using Incoming = std::variant<ControlMessage, VideoPacket, AudioPacket, InputEvent, Closed>;
    using Receiver = std::function<void(Incoming)>;
    using Completion = FramedConnection::Completion;

    // Built by the handshake, on the connection's queue. It does not install
    // itself as the connection's handler: call receive() from the handler.
    static std::shared_ptr<SecureChannel> make(std::shared_ptr<FramedConnection> framed, PeerInfo peer,
                                               std::string keyID, std::unique_ptr<FrameSealer> outgoing,
                                               std::unique_ptr<FrameSealer> incoming);

    // Installs the receiver and replays the backlog to it. Any thread.
    void setReceiver(Receiver receiver);
    // Seals the payload and sends it as one frame of that kind, in call order.
    // The completion gets false when sealing failed or the connection was closed
    // or the send failed. Any thread.
    void send(Wire::Kind kind, Bytes payload, Completion completion = {});
    // The connection's handler; on its queue.
    void receive(FramedConnection::Event event);

    const std::shared_ptr<FramedConnection>& framed() const { return framed_; }
    const PeerInfo& peer() const { return peer_; }
    const std::string& keyID() const { return keyID_; }

    SecureChannel(std::shared_ptr<FramedConnection> framed, PeerInfo peer, std::string keyID,
                  std::unique_ptr<FrameSealer> outgoing, std::unique_ptr<FrameSealer> incoming);

private:
    struct Outgoing {
        Wire::Kind kind;
        Bytes payload;
        Completion completion;
    };

    void attach(Receiver receiver);
    // Seals and sends everything in the outbox, in order; on the queue.
    void sendOutbox();
    void dispatch(FramedConnection::Event event);
    void dispatchFrame(Wire::Kind kind, Bytes& payload);
    void endWith(std::optional<std::string> reason);
    void deliver(Incoming incoming);

    const std::shared_ptr<FramedConnection> framed_;
    const PeerInfo peer_;
    const std::string keyID_;
    const std::unique_ptr<FrameSealer> outgoing_;
    const std::unique_ptr<FrameSealer> incoming_;
    // Frames handed to send() and not yet sealed: one hop to the queue takes
    // all that gathered meanwhile.
    std::mutex outboxLock_;
    std::vector<Outgoing> outbox_;
    // On the connection's queue: where each frame is sealed, kept for the next
    // one unless it grew past keptSealBuffer.
    static constexpr std::size_t keptSealBuffer = 64 * 1024;
    Bytes sealBuffer_;
    // On the connection's queue:
    Receiver receiver_;
    std::vector<FramedConnection::Event> backlog_;
    bool didClose_ = false;
};

}  // namespace vestrel
