#pragma once
// A relay server for tests, on loopback: ws://, or wss:// with a certificate
// the test made. It routes /v1/host/<room> (the host's control socket) and
// /v1/session/<room>/<session> (one per knocking viewer), records hellos and
// Authorization headers, sends the notices a test scripts, and bridges each
// session to a plain TCP port that a test viewer connects to as if directly.
// Bytes from the viewer are cut into binary messages as the test chooses.
// The relay can be paused as a stopped process is: its connections stay
// open and the kernel keeps taking bytes and connections, but nothing is
// read, answered (not even a WebSocket ping) or accepted until it resumes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vestrel::testing {

struct TestRelayOptions {
    // PEM certificate chain and key for wss://; plain ws:// when empty.
    std::string certificatePem;
    std::string privateKeyPem;
};

// How the relay cuts the viewer's byte stream into binary messages.
struct Chunking {
    std::size_t maxMessage = 0;  // 0: each read from the viewer becomes one message
    bool merge = false;          // hold bytes until `flushMerged` sends them as one message
    // 0: each binary message is one WebSocket frame; else it goes out in
    // frames (a first and continuations) of about this many bytes (at least 8).
    std::size_t frameBytes = 0;
};

struct RecordedSocket {
    std::string target;                       // the upgrade request's path
    std::optional<std::string> authorization; // the Authorization header, if any
    nlohmann::json hello;                     // the first text message
};

class TestRelay {
public:
    explicit TestRelay(TestRelayOptions options = {});
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" or "wss://localhost:<port>".
    std::string baseLink() const;

    // --- the host's control socket ---
    // Waits for the n-th (1-based) control socket to have sent its hello.
    std::optional<RecordedSocket> waitForHost(int n, std::chrono::milliseconds timeout);
    int hostConnections() const;
    // Sends a notice (a JSON object) as a text message on the current control socket.
    void sendToHost(const nlohmann::json& notice);
    // Ends the current control socket with a WebSocket close message, or by
    // dropping the TCP connection.
    void closeHost(bool closeMessage = true);
    // Drops the current control socket's TCP connection with a reset.
    void resetHost();
    // Text messages received on control sockets after their hello (pings).
    std::vector<std::string> hostMessages() const;
    // WebSocket pings received on all sockets (the relay answers each).
    int pingsReceived() const;

    // --- a relay that hangs ---
    // Stops the relay's one thread until `resume`; returns once it stopped.
    // While paused, only the calls that wait or read what was recorded
    // (waitForHost, hostConnections, hostMessages, pingsReceived,
    // messageSizesFromHost, setChunking) return; the others wait for the
    // resume. Ending the relay resumes it first.
    void pause();
    void resume();

    // --- knocking viewers ---
    // Announces session `name` on the control socket and waits for the host to
    // open its session socket and send its hello. With `attach`, answers
    // "attached" and returns the TCP port that bridges to the session.
    struct Session {
        RecordedSocket socket;
        std::uint16_t viewerPort = 0;
    };
    std::optional<Session> knock(const std::string& name, std::chrono::milliseconds timeout, bool attach = true);
    // Sends a raw text or binary message, or a close, on a session socket.
    void sendToSession(const std::string& name, const nlohmann::json& notice);
    void sendBinaryToSession(const std::string& name, std::vector<std::uint8_t> bytes);
    void closeSession(const std::string& name);
    // Drops a session socket's TCP connection with a reset.
    void resetSession(const std::string& name);
    void setChunking(Chunking chunking);
    void flushMerged(const std::string& name);
    // Sizes of the binary messages the host sent on a session socket.
    std::vector<std::size_t> messageSizesFromHost(const std::string& name) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A throwaway certificate authority and a server certificate for "localhost"
// and 127.0.0.1 signed by it, made with OpenSSL for one test.
struct TestCertificates {
    std::string authorityPem;
    std::string serverCertificatePem;
    std::string serverKeyPem;
    static TestCertificates make();
};

}  // namespace vestrel::testing
