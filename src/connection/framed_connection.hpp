#pragma once
// FramedConnection: one transport turned into a two-way stream of frames.
// A frame is a 4-byte big-endian length L (= 1 + payload length), a kind byte
// and the payload.
//
// Queue: everything but inFlight() and close() lives on queue()
// ("app.quintar.connection.<label>"). Events reach the handler there: `Ready`
// at most once, then any number of `Frame`s, then `Closed` exactly once, after
// which the handler is dropped. Pending socket operations hold the object, so
// it lives until it has closed; dropping the last reference does not close it.
//
// Reading follows the receiver: every frame handed on carries an
// InboundTicket, and while more than InboundBudget::limit bytes of tickets
// are held the connection stops reading (the frame it is in the middle of is
// still read whole). Meanwhile it keeps watching the socket for errors and
// hang-up, so a reset ends it at once, with whatever it had read.
//
// Modes: stream (a direct TCP socket, frames back to back on the byte stream)
// and relay (a WebSocket to a relay server: a hello, the relay's "attached"
// notice, then frame bytes inside binary messages that need not line up with
// frames).
// The transport-specific parts are the start/read/write/cancel functions
// marked below; everything else (events, write queue, inFlight, limits, close)
// is shared by every mode.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "connection/frame_decoder.hpp"
#include "connection/inbound_budget.hpp"
#include "connection/tcp_parameters.hpp"
#include "connection/tcp_socket_fwd.hpp"
#include "platform/socket_send_gauge.hpp"
#include "platform/websocket_client.hpp"
#include "base/serial_queue.hpp"
#include "wire/kind.hpp"

namespace vestrel {

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The largest L a receiver accepts (32 MiB, inclusive).
    static constexpr std::uint32_t maxFrameLength = 33'554'432;
    // Kind byte plus the length field.
    static constexpr std::size_t headerSize = 5;
    static constexpr const char* malformedFrameReason = "The other side sent a malformed frame.";

    // Frames follow one another on a TCP byte stream.
    struct Stream {};
    // Frames travel in binary WebSocket messages after `hello` (a relay hello,
    // sent as the first text message) and the relay's "attached" notice.
    struct Relay {
        Bytes hello;
    };
    using Mode = std::variant<Relay, Stream>;

    // Outgoing frames are cut into binary messages of at most this many bytes.
    static constexpr std::size_t relayMessageSize = 262'144;

    struct Frame {
        Wire::Kind kind;
        Bytes payload;
        // Counts the frame against the connection's reading until dropped.
        InboundTicket ticket;
    };
    struct Closed {
        std::optional<std::string> reason;  // none for an owner close or the peer ending the stream
    };
    struct Ready {};
    using Event = std::variant<Frame, Closed, Ready>;
    using Handler = std::function<void(Event)>;
    // true when the frame was handed to the network without error.
    using Completion = std::function<void(bool)>;

    // Stream mode over a connected TCP socket (an accepted viewer: label
    // "viewer"). The socket may belong to any executor; it is moved onto the
    // connection's queue. It must have no operation pending.
    static std::shared_ptr<FramedConnection> stream(TcpSocket socket, const std::string& label);

    // Relay mode over a WebSocket to `endpoint` (a knocking viewer's session
    // socket: label "relay-viewer"). Nothing is opened before `start`.
    static std::shared_ptr<FramedConnection> relay(WebSocketEndpoint endpoint, WebSocketOptions options, Bytes hello,
                                                   const std::string& label);

    // The direct TCP transport's socket options, applied to each accepted socket.
    static TcpParameters parameters() { return TcpParameters{}; }

    FramedConnection(const FramedConnection&) = delete;
    FramedConnection& operator=(const FramedConnection&) = delete;
    ~FramedConnection();

    // Stores the handler and starts the transport. Any thread; the start runs
    // on queue(). Called once. Starting a connection that has already closed
    // delivers `Closed` without a reason.
    void start(Handler handler);

    // Replaces the handler; on queue(). From the next event on, it receives
    // everything (the handshake hands over to the secure channel this way).
    // Ignored once closed.
    void setHandler(Handler handler);

    // Queues one frame; on queue(). Frames leave in call order, one write in
    // flight at a time. After close the completion gets false at once;
    // otherwise it runs later on queue(), never inside send().
    // Stream mode gathers small frames sent in one burst into one write, and
    // writes a large frame straight from `payload` when nothing waits ahead of
    // it, copying only what the socket didn't take.
    // `reserved`: the frame's bytes (header included) were already counted
    // in inFlight() by reserveInFlight, so they aren't counted again.
    void send(Wire::Kind kind, std::span<const std::uint8_t> payload, Completion completion = {},
              bool reserved = false);
    // Counts a frame of `payload` bytes in inFlight() ahead of its send(),
    // for a sender that hands frames over from another thread and must see
    // them counted at once. Any thread.
    void reserveInFlight(std::size_t payload);

    // Schedules a close without a reason on queue(). Any thread; idempotent.
    void close();

    // The largest L accepted from now on, clamped to 1...maxFrameLength;
    // a larger one closes the connection as malformed. Any thread.
    void setReceiveLimit(std::uint32_t limit);
    std::uint32_t receiveLimit() const;

    // Bytes of frames (header included) handed over and not yet reported
    // written. Any thread.
    std::int64_t inFlight() const;
    // Bytes already written that the kernel still holds unsent on the TCP
    // socket (the relay's socket in relay mode): on a slow link these are
    // seconds of data that inFlight() no longer counts. Any thread.
    std::int64_t unsentInKernel() const;

    const Mode& mode() const { return mode_; }

    // Linux has no peer-to-peer link interfaces (the direct Wi-Fi links this
    // flag describes elsewhere), so a connection never runs over one.
    bool isPeerToPeer() const { return false; }

    // Bytes received and not yet delivered as a frame (a frame still
    // arriving, or frames behind it); on queue().
    std::size_t bytesAwaitingFrame() const { return decoder_.pendingBytes(); }

    // True once closed; on queue().
    bool isClosed() const;
    // True once the connection has closed or, in stream mode, once its socket
    // reports an error or hang-up (a reset): a receiver on another queue
    // learns of a reset at once, while this queue may still be busy with
    // frames read before it. The socket is asked at most once per
    // millisecond; a graceful end is not a reset. Any thread.
    bool endSeen() const;

    // Reads and delivers now what the socket already holds, rather than in
    // the turn its readiness would get; on queue(). Stream mode; a relayed
    // connection delivers what its WebSocket received as it arrives.
    void readArrived();

    // Bytes of frames handed on whose tickets are still held. Any thread.
    std::int64_t unfinishedBytes() const { return budget_->charged(); }

    const SerialQueue& queue() const { return queue_; }

private:
    struct PendingFrame {
        Bytes bytes;
        Completion completion;
    };
    // A stream-mode frame whose bytes wait in outgoing_, or that is written
    // and waits for its completion to be reported.
    struct OutgoingFrame {
        std::size_t size = 0;  // header included
        Completion completion;
    };

    FramedConnection(const std::string& label, Mode mode);

    void startOnQueue(Handler handler);
    void closeOnce(std::optional<std::string> reason);
    void deliver(Event event);
    // Hands a received frame to the handler, or drops it when the kind is unknown.
    void deliverFrame(std::uint8_t kindByte, Bytes payload);
    void writeNextBatch();
    void failFrame(PendingFrame& frame);
    void adjustInFlight(std::int64_t delta);

    // Transport-specific steps, one overload per mode (stream: framed_connection_stream.cpp).
    // startTransport: the transport is ready; deliver Ready when the mode says so and start reading.
    // writeTransport (relay mode; stream mode writes through sendOnStream):
    // hand the frames in queued_ to the transport.
    // cancelTransport: end the transport; pending operations complete as cancelled.
    void startTransport(const Stream&);
    void cancelTransport(const Stream&);
    void startTransport(const Relay&);
    void writeTransport(const Relay&);
    void cancelTransport(const Relay&);

    // Relay mode (framed_connection_relay.cpp).
    void onWebSocket(WebSocketEvent event);
    void onRelayNotice(const std::string& text);
    void onRelayBytes(std::span<const std::uint8_t> bytes);
    void finishRelayFrame(PendingFrame& frame, const std::optional<std::string>& failure);

    // Hands the frames the decoder holds to the handler, until it needs more
    // bytes, `most` frames have gone, or the connection closed (a malformed
    // frame closes it).
    // `held`: frames wait for room in the budget.
    enum class Decoded { needMore, turnUsed, closed, held };
    Decoded deliverDecoded(std::size_t most);
    // The budget has room again (any thread): reading goes on, on the queue.
    void wake();
    void resumeReading();

    // Stream writer (framed_connection_stream.cpp): frames wait in outgoing_
    // and leave in as few system calls as the socket allows; completions are
    // reported in one later turn on the queue.
    void sendOnStream(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload,
                      Completion completion);
    // Writes outgoing_'s unwritten bytes, then header and payload, until all
    // are written or the socket is full; what the socket didn't take of
    // header and payload joins outgoing_.
    void writeStream(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload);
    void noteWritten(std::size_t count);
    void appendOutgoing(std::span<const std::uint8_t> bytes);
    void dropWrittenOutgoing(std::size_t count);
    void scheduleStreamFlush();
    void flushStream();
    void waitWritable();
    void failWrites(const boost::system::error_code& error);
    void reportWritten();
    void failUnwritten();

    // Stream reader: large reads into the decoder's space, frames cut from it.
    void readFrames();
    void waitReadable();
    void onReadError(const boost::system::error_code& error);
    // Stops reading until the budget has room; false when it had room
    // meanwhile and the caller reads on.
    bool pauseReading();
    // Stream mode's watch for an error or hang-up on the socket, armed for
    // the connection's whole life, so a reset is seen even while reading waits.
    void watchForReset();
    // True (and the connection closed) when the socket reports an error or hang-up.
    bool closedOnReset();
    // Stream mode: whether the socket reports an error or hang-up now.
    static bool socketReportsReset(int descriptor);
    // Relay mode: frames the decoder holds go on, then the socket is read
    // again, or waits while the budget has no room.
    void resumeRelay();
    void continueRelay(Decoded decoded);

    SerialQueue queue_;
    const Mode mode_;
    std::shared_ptr<Handler> handler_;  // copied out per event so a handler may replace itself
    bool started_ = false;
    bool closed_ = false;

    std::unique_ptr<TcpSocket> socket_;  // stream mode

    std::shared_ptr<WebSocketClient> webSocket_;  // relay mode
    bool webSocketOpen_ = false;
    bool attached_ = false;
    FrameDecoder decoder_;  // received bytes not yet cut into frames, both modes

    std::deque<PendingFrame> queued_;  // relay mode: waiting for the relay to attach

    // Stream mode's sending: the chunks of outgoing_ (from outgoingStart_ in
    // the first) are the unwritten bytes of the frames in unwritten_ (the
    // first of them partly written by frontWritten_ bytes); written_ are
    // frames the socket took. Small frames share chunks; a large payload
    // that had to wait has a chunk of its own.
    std::deque<Bytes> outgoing_;
    std::size_t outgoingStart_ = 0;
    std::vector<Bytes> spareChunks_;  // drained shared chunks, kept for reuse
    std::vector<boost::asio::const_buffer> writeBuffers_;
    std::deque<OutgoingFrame> unwritten_;
    std::size_t frontWritten_ = 0;
    std::vector<OutgoingFrame> written_;
    bool flushScheduled_ = false;
    bool waitingWritable_ = false;
    bool waitingReadable_ = false;

    // What endSeen() reads from any thread: set before the transport closes,
    // and the stream socket's descriptor while it is open (under its lock, so
    // a closed descriptor's number is never asked about).
    mutable std::atomic<bool> endSeen_{false};
    mutable std::atomic<std::int64_t> nextSocketLook_{0};
    mutable std::mutex descriptorLock_;
    int descriptor_ = -1;

    const std::shared_ptr<InboundBudget> budget_ = InboundBudget::make();
    bool readingPaused_ = false;

    std::atomic<std::uint32_t> receiveLimit_{maxFrameLength};
    mutable std::mutex inFlightLock_;
    std::int64_t inFlight_ = 0;
    SocketSendGauge sendGauge_;  // stream mode's socket
};

}  // namespace vestrel
