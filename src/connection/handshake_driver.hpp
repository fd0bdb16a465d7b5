#pragma once
// HandshakeDriver: runs one ServerHandshake on one framed connection. It feeds
// the connection's events to the state machine and carries out each step:
// sends the replies as unsealed handshake frames, closes once a rejection is
// sent, asks the owner through the policy, and on success builds the
// SecureChannel and hands the connection over to it.
//
// Issuing a pairing's key stores it, which waits for the disk: the driver
// runs it as a job of its own (`background`, the shared worker pool unless
// set) and feeds the result back to the machine on the connection's queue.
// Until then the stranger still counts as waiting for the owner.
//
// Queue: the connection's. Lifetime: the connection's handler holds the
// driver until the channel takes over or the connection closes; an open
// question to the owner, or a key being issued, holds it until answered.
//
// Before the channel opens, frames longer than 65,536 bytes close the
// connection as malformed; the channel raises the limit to the full frame size.

#include <functional>
#include <memory>
#include <variant>

#include "connection/framed_connection.hpp"
#include "connection/secure_channel.hpp"
#include "connection/server_handshake.hpp"

namespace vestrel {

class HandshakeDriver : public std::enable_shared_from_this<HandshakeDriver> {
public:
    static constexpr std::uint32_t handshakeFrameLimit = 65'536;

    struct Secure {
        std::shared_ptr<SecureChannel> channel;
    };
    struct Paired {
        PeerInfo device;
    };
    struct Ended {};
    using Result = std::variant<Secure, Paired, Ended>;
    using Completion = std::function<void(Result)>;

    // What the host server needs to bound a stranger's time.
    enum class Progress {
        heard,            // a complete frame arrived
        answered,         // the viewer's hello was answered with the server's
        waitingForOwner,  // a pairing request went to the owner
        ownerAnswered,    // the owner's answer arrived
        closed,           // the connection closed (before or after the result)
    };
    // Set before start; called on the connection's queue.
    std::function<void(Progress)> onProgress;
    // Asked before a pairing request goes to the owner (set before start;
    // called on the connection's queue, answered once from any thread): false
    // refuses the request without showing it. Without one, every request is shown.
    std::function<void(std::function<void(bool mayAsk)>)> mayAskOwner;
    // Where the key of an approved pairing is issued; set before start.
    std::function<void(std::function<void()>)> background;

    // Where the handshake stands, for choosing which stranger makes room.
    enum class Standing {
        unproven,         // nothing complete, a pairing commitment, or a handshake over without a channel
        answered,         // the server's hello went out, the finish is awaited
        waitingForOwner,  // a pairing request waits for the owner, or its key is being stored
        channel,          // the channel opened: no stranger any more
        closed,
    };
    // On the connection's queue.
    Standing standing() const;

    HandshakeDriver(std::shared_ptr<FramedConnection> framed, ServerPolicy policy,
                    ServerHandshake::Randomness randomness = ServerHandshake::Randomness::system());

    // Starts the connection with this driver as its handler. The completion
    // runs once, on the connection's queue. Called once.
    void start(Completion completion);

private:
    void receive(FramedConnection::Event event);
    void apply(ServerHandshake::Step step);
    void sendReplies(std::vector<Bytes> replies, bool closeAfterSending);
    void askOwner(const ServerHandshake::OwnerQuestion& question);
    void showToOwner(const ServerHandshake::OwnerQuestion& question);
    void issueKey(const PeerInfo& device);
    void finish(ServerHandshake::Outcome outcome);
    void complete(Result result);
    void report(Progress progress);

    const std::shared_ptr<FramedConnection> framed_;
    const ServerPolicy policy_;
    ServerHandshake machine_;
    Completion completion_;
    bool answeredReported_ = false;
    bool channelOpened_ = false;
};

}  // namespace vestrel
