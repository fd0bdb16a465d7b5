#pragma once
// A viewer for tests, written from the host's side of the protocol as
// docs/protocol.md describes it: frames over a TCP socket, both handshake
// roads (pairing by code, then the known-key road with the issued key), and
// sealed frames both ways once the channel is open. Blocking, with timeouts,
// so tests read top to bottom. It can also send what a well-behaved viewer
// never would (raw bytes, out-of-order messages) to test the host's answers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "connection/frame_sealer.hpp"
#include "connection/quin_crypto.hpp"
#include "base/result.hpp"
#include "wire/control_message.hpp"
#include "wire/handshake.hpp"
#include "wire/input_event.hpp"
#include "wire/kind.hpp"
#include "wire/peer_info.hpp"

namespace vestrel::test {

using namespace std::chrono_literals;

struct Frame {
    Wire::Kind kind;
    Bytes payload;
};

class TestViewer {
public:
    // Connects to the host on the loopback interface; none when it can't.
    // `from` binds the viewer's end to that local address first (another
    // loopback address, 127.0.0.2 and up, plays another device).
    static std::unique_ptr<TestViewer> connect(std::uint16_t port, PeerInfo identity,
                                               const std::string& host = "127.0.0.1", const std::string& from = "");
    ~TestViewer();
    TestViewer(const TestViewer&) = delete;
    TestViewer& operator=(const TestViewer&) = delete;

    PeerInfo identity;

    // ---- Raw frames ----
    void sendBytes(ByteView bytes);
    void sendFrame(Wire::Kind kind, ByteView payload);
    void sendHandshake(const Handshake& message);
    // The next frame, or none when the host closed the connection or the time ran out.
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = 5s);
    std::optional<Handshake> readHandshake(std::chrono::milliseconds timeout = 5s);
    // The next handshake message if it is a rejection.
    std::optional<Handshake::Reject> readReject(std::chrono::milliseconds timeout = 5s);
    // True when the host closes the connection within the time (frames before it are skipped).
    bool waitForClose(std::chrono::milliseconds timeout = 5s);
    void close();
    // Resets the connection (closes with a zero linger, so the host gets a
    // TCP reset), as a viewer that crashes or loses its network does.
    void reset();
    // Shrinks the socket's receive buffer, so a viewer that stops reading
    // backs its host up quickly, as one on a slow link would.
    void limitReceiveBuffer(int bytes);

    // ---- Pairing road ----
    // Sends the commitment, reads the challenge, reveals, and returns the code
    // this viewer shows (the owner compares it with the host's).
    Result<std::string> beginPairing();
    // Reads the pairing result; on approval unwraps the issued key.
    struct PairingResult {
        Handshake::PairResult message;
        std::optional<std::pair<std::string, SymmetricKey>> issued;  // key identifier and key
    };
    Result<PairingResult> finishPairing(std::chrono::milliseconds timeout = 5s);

    // ---- Known-key road ----
    // Runs hello, server hello (its proof checked) and finish; the channel is then open.
    Result<void> connectWithKeys(const std::vector<std::string>& keyIDs, const SymmetricKey& key);
    // The same in two halves, for tests that act in between: hello and the
    // server hello (its proof checked), then the finish.
    Result<void> sayHello(const std::vector<std::string>& keyIDs, const SymmetricKey& key);
    Result<void> sendFinish();
    // sayHello in two halves, for tests whose hello must arrive before the host looks.
    void sendHello(const std::vector<std::string>& keyIDs);
    Result<void> readServerHello(const SymmetricKey& key, std::chrono::milliseconds timeout = 5s);
    std::string chosenKeyID() const { return chosenKeyID_; }

    // ---- Sealed channel ----
    void sendSealed(Wire::Kind kind, ByteView payload);
    void sendControl(const ControlMessage& message);
    void sendInput(const InputEvent& event);
    // The next sealed frame opened; an error when it fails to open.
    Result<Frame> readSealed(std::chrono::milliseconds timeout = 5s);
    Result<ControlMessage> readControl(std::chrono::milliseconds timeout = 5s);

private:
    explicit TestViewer(int fd, PeerInfo identity);
    // Reads until `received_` holds at least `count` bytes; what arrived stays
    // there when time runs out, so a frame cut by a timeout is read on later.
    bool fill(std::size_t count, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    Bytes received_;  // bytes of the next frame that arrived so far
    // Pairing
    std::optional<QuinCrypto::EphemeralKey> pairingEphemeral_;
    Bytes pairingNonce_;
    std::optional<SymmetricKey> pairingKey_;
    // Known-key road, between the hello and the server hello
    struct SentHello {
        QuinCrypto::EphemeralKey ephemeral;
        Bytes publicKey;
        Bytes nonce;
    };
    std::optional<SentHello> sentHello_;
    // Known-key road, between the server hello and the finish
    struct KnownKeyHello {
        QuinCrypto::EphemeralKey ephemeral;
        Bytes hostEphemeral;
        SymmetricKey key;
        QuinCrypto::Digest transcript;
        std::string keyID;
    };
    std::optional<KnownKeyHello> hello_;
    // Channel
    std::string chosenKeyID_;
    std::unique_ptr<FrameSealer> outgoing_;  // viewer → host
    std::unique_ptr<FrameSealer> incoming_;  // host → viewer
};

// An identity for a test viewer.
PeerInfo testViewerIdentity(const std::string& name = "Test iPad");

}  // namespace vestrel::test
