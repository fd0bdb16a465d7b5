#pragma once
// SecureChannel: a viewer's connection after a successful handshake. Every
// frame this computer sends is sealed; every frame the viewer sends is opened,
// decoded by its kind and handed to one receiver as an Incoming value.
//
// Threads and queues: send() seals on the caller's thread (one lock keeps
// nonce order equal to call order) and the connection's queue only writes.
// Frames are opened on the framed connection's queue, in the order they
// arrive (the nonces demand it), then decoded on the channel's own serial
// queue, where the receiver is called, one event at a time, in that order,
// and never after it got `Closed`. Opening one frame and decoding the one
// before it thus run side by side. setReceiver and send may be called from
// any thread.
//
// Lifetime: the connection's handler holds the channel, so it lives while
// its connection is open even when nobody else holds it. Close it by closing
// framed(). Events that arrive before a receiver is set wait in a backlog and
// are replayed in order when it is.
//
// Each event comes with the InboundTicket of the frame it was decoded from:
// the receiver keeps it for as long as the event waits to be carried out,
// since the connection reads no further while too much is held. The
// connection's close, and a reset of its socket, is known at once
// (closeSeen()), even while the events read before it are still on their
// way to the receiver; from then on the input and media frames still
// waiting are dropped undecoded (control messages still reach the receiver,
// which decides what to carry out).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "connection/frame_sealer.hpp"
#include "connection/framed_connection.hpp"
#include "base/serial_queue.hpp"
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
    using Receiver = std::function<void(Incoming, InboundTicket)>;
    using Completion = FramedConnection::Completion;

    // Built by the handshake, on the connection's queue. It does not install
    // itself as the connection's handler: call receive() from the handler.
    static std::shared_ptr<SecureChannel> make(std::shared_ptr<FramedConnection> framed, PeerInfo peer,
                                               std::string keyID, std::unique_ptr<FrameSealer> outgoing,
                                               std::unique_ptr<FrameSealer> incoming);

    // Installs the receiver and replays the backlog to it. Any thread.
    void setReceiver(Receiver receiver);
    // Seals the payload, on the calling thread, and sends it as one frame of
    // that kind, in call order. The completion runs on the connection's queue
    // and gets false when sealing failed or the connection was closed or the
    // send failed. Any thread.
    void send(Wire::Kind kind, Bytes payload, Completion completion = {});
    // The connection's handler; on its queue.
    void receive(FramedConnection::Event event);

    // The most bytes that may wait for the viewer, sealed and not yet taken
    // by the kernel. A send that would pass it means the viewer stopped
    // reading: the frame is dropped (its completion gets false) and the
    // connection is closed, with a log line.
    static constexpr std::int64_t maxQueuedBytes = 64 * 1024 * 1024;
    // Bytes of frames sent and not yet written to the socket, headers
    // included: the connection's inFlight(), which counts a frame from the
    // moment send() returns, so a burst of sends sees its own frames. Any thread.
    std::int64_t queuedBytes() const;

    // True from the moment the connection closed (a reset, the viewer's end,
    // our own close), before `Closed` reaches the receiver, and from the
    // moment its socket reports a reset, before the connection's queue gets
    // to closing it (FramedConnection::endSeen). Any thread.
    bool closeSeen() const { return closeSeen_ || framed_->endSeen(); }

    const std::shared_ptr<FramedConnection>& framed() const { return framed_; }
    const PeerInfo& peer() const { return peer_; }
    const std::string& keyID() const { return keyID_; }

    SecureChannel(std::shared_ptr<FramedConnection> framed, PeerInfo peer, std::string keyID,
                  std::unique_ptr<FrameSealer> outgoing, std::unique_ptr<FrameSealer> incoming);

    // Where the receiver is called ("app.quintar.channel").
    const SerialQueue& queue() const { return queue_; }

private:
    struct Outgoing {
        Wire::Kind kind;
        Bytes sealed;  // empty when sealing failed
        Completion completion;
    };
    // A frame opened on the connection's queue (an unsealed handshake frame
    // as it came), or the connection's end, on its way to the receiver.
    struct Opened {
        Wire::Kind kind;
        Bytes payload;
        InboundTicket ticket;
    };
    using Received = std::variant<Opened, FramedConnection::Closed>;

    void attach(Receiver receiver);
    // The viewer stopped reading: logs that once and closes the connection.
    void closeForNotReading();
    // Sends everything in the outbox, in order; on the connection's queue.
    void sendOutbox();
    // Opens a sealed frame in place; false when it failed and the connection is closing.
    bool openInPlace(FramedConnection::Frame& frame);
    // Passes an opened frame or the end on to queue(); on the connection's queue.
    void pass(Received received);
    void handOver();
    // Decodes and delivers everything passed so far, in order; on queue().
    void deliverInbox();
    void dispatch(Received received);
    void dispatchFrame(Opened& opened);
    void endWith(std::optional<std::string> reason);
    void deliver(Incoming incoming, InboundTicket ticket);

    const std::shared_ptr<FramedConnection> framed_;
    const PeerInfo peer_;
    const std::string keyID_;
    const std::unique_ptr<FrameSealer> outgoing_;
    const std::unique_ptr<FrameSealer> incoming_;
    SerialQueue queue_;

    // Frames sealed by send() and not yet handed to the connection: one hop to
    // its queue takes all that gathered meanwhile.
    std::mutex outboxLock_;
    std::vector<Outgoing> outbox_;
    bool stoppedReading_ = false;  // under outboxLock_: every later send is refused
    std::atomic<bool> closingForNotReading_{false};
    // On the connection's queue: the batch being sent, kept for the next one.
    std::vector<Outgoing> sending_;
    bool openFailed_ = false;
    std::atomic<bool> closeSeen_{false};
    std::vector<Received> opened_;  // passed in this turn, handed over after it

    // Opened frames not yet decoded: one hop to queue() takes all that gathered.
    std::mutex inboxLock_;
    std::vector<Received> inbox_;
    // On queue():
    std::vector<Received> delivering_;
    Receiver receiver_;
    std::vector<Received> backlog_;
    bool didClose_ = false;
};

}  // namespace vestrel
