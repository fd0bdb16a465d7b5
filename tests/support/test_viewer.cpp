/*
 * Drives one blocking TCP connection as a viewer would, from the handshake to sealed traffic.
 * Outgoing messages are encoded, sealed once the channel is open, framed by sendFrame and written
 * by sendBytes; incoming bytes gather in `received_` through fill, and readFrame cuts them into
 * frames for the typed readers. Pairing runs beginPairing, then finishPairing, which needs the key
 * the first one left in `pairingKey_`. The known-key road runs sendHello, readServerHello and
 * sendFinish, each handing its state to the next through an optional that is emptied on use. The
 * sealed calls need a sendFinish that succeeded, since that is what creates the two sealers.
 */
#include "wire/coders.hpp"
#include "support/test_viewer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "connection/protocol_labels.hpp"

namespace vestrel::test {

namespace {

template <class Array>
Bytes toBytes(const Array& array) {
    return Bytes(array.begin(), array.end());
}

// Binds the socket to a local address literal of its family, any port.
bool bindTo(int fd, int family, const std::string& address) {
    // Zeroed, so the port stays 0 and the kernel picks a free one on bind.
    sockaddr_storage local{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
        v4->sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) return false;
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
        v6->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) return false;
        length = sizeof *v6;
    }
    return ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0;
}

}  // namespace

// The device identifier is new on every call, so two viewers with the same name are still two
// devices. A test that reconnects as the same device has to pass the same PeerInfo again.
PeerInfo testViewerIdentity(const std::string& name) {
    PeerInfo info;
    info.deviceID = Uuid::random();
    info.name = name;
    info.platform = DevicePlatform::iPad;
    info.appVersion = "1.0";
    return info;
}

std::unique_ptr<TestViewer> TestViewer::connect(std::uint16_t port, PeerInfo identity, const std::string& host,
                                                const std::string& from) {
    // An IPv4 or IPv6 address literal, never a name.
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Both pointers view the same zeroed storage. The literal that parses decides the family, and
    // with it the socket type and the length given to connect.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return nullptr;
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Binding has to come before connect, which would otherwise choose the local address itself.
    if (!from.empty() && !bindTo(fd, storage.ss_family, from)) {
        ::close(fd);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Without this, Nagle's algorithm could hold back a small frame while earlier data waits for
    // its acknowledgement. From here on the viewer owns the descriptor and its destructor closes
    // it.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::unique_ptr<TestViewer>(new TestViewer(fd, std::move(identity)));
}

TestViewer::TestViewer(int fd, PeerInfo identity) : identity(std::move(identity)), fd_(fd) {}

void TestViewer::limitReceiveBuffer(int bytes) {
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

TestViewer::~TestViewer() { close(); }

void TestViewer::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 lets close run again, as the destructor does after a test's own close, and makes the
    // send and read loops stop at once.
    fd_ = -1;
}

void TestViewer::reset() {
    if (fd_ < 0) return;
    // Linger on with zero seconds makes the close below send a reset and drop unsent data, so it
    // must be set before the descriptor is closed.
    const linger immediately{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    close();
}

void TestViewer::sendBytes(ByteView bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // send may take part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
        // write to a closed connection into an error instead of a SIGPIPE that would end the test
        // process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the host closed: later reads report it
        sent += static_cast<std::size_t>(n);
    }
}

void TestViewer::sendFrame(Wire::Kind kind, ByteView payload) {
    // The length counts the kind byte as well as the payload, but not its own four bytes. A
    // payload of 300 bytes gives 301, sent big-endian as 00 00 01 2D, then the kind.
    std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 1);
    Bytes frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), Wire::toByte(kind)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    sendBytes(frame);
}

void TestViewer::sendHandshake(const Handshake& message) {
    auto payload = Wire::encode(message);
    if (payload) sendFrame(Wire::Kind::handshake, *payload);
}

bool TestViewer::fill(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    while (received_.size() < count) {
        // Worked out anew on each pass, so interrupted polls and partial reads share one deadline.
        // It rounds down to whole milliseconds: with 0.9 ms left the count is 0 and the wait ends.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fd_ < 0 || left.count() <= 0) return false;
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        const std::size_t had = received_.size();
        received_.resize(count);  // never past this frame: the rest stays in the socket
        ssize_t n = ::recv(fd_, received_.data() + had, count - had, 0);
        // Shrinks the buffer back to what really arrived. With 5 bytes wanted, 2 held and 1
        // received, it goes from 2 to 5 and back to 3; an error or a close leaves the 2.
        received_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n == 0) return false;  // closed by the host
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
    }
    return true;
}

std::optional<Frame> TestViewer::readFrame(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    constexpr std::size_t headerSize = 5;
    if (!fill(headerSize, deadline)) return std::nullopt;
    std::uint32_t length = (std::uint32_t(received_[0]) << 24) | (std::uint32_t(received_[1]) << 16) |
                           (std::uint32_t(received_[2]) << 8) | received_[3];
    // Zero can't be right because the kind byte is counted, and the upper bound keeps a bad header
    // from growing the buffer without limit. The header stays in `received_`, so later reads stop
    // here too.
    if (length == 0 || length > 33'554'432) return std::nullopt;
    // The 5 header bytes already include the kind, which the length counts too, hence the minus 1.
    // A length of 4 means 8 bytes in all: 4 of length, 1 of kind and 3 of payload.
    if (!fill(headerSize - 1 + length, deadline)) return std::nullopt;
    auto kind = Wire::kindFromByte(received_[4]);
    Bytes payload(received_.begin() + headerSize, received_.end());
    // fill never reads past the wanted count, so the buffer holds exactly this frame and can be
    // emptied whole.
    received_.clear();
    if (!kind) return readFrame(timeout);  // unknown kinds are dropped, as the host does
    return Frame{*kind, std::move(payload)};
}

std::optional<Handshake> TestViewer::readHandshake(std::chrono::milliseconds timeout) {
    auto frame = readFrame(timeout);
    // The frame is used up even when it is of another kind, so a later call reads the one after
    // it.
    if (!frame || frame->kind != Wire::Kind::handshake) return std::nullopt;
    auto message = Wire::decode<Handshake>(frame->payload);
    if (!message) return std::nullopt;
    return std::move(*message);
}

std::optional<Handshake::Reject> TestViewer::readReject(std::chrono::milliseconds timeout) {
    auto message = readHandshake(timeout);
    if (!message) return std::nullopt;
    if (auto* reject = message->as<Handshake::Reject>()) return *reject;
    return std::nullopt;
}

bool TestViewer::waitForClose(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t byte;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fd_ < 0 || left.count() <= 0) return false;
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        // Reads and throws away one byte at a time until the end of the stream. Frames still
        // unread are lost, so this belongs after the last read a test cares about.
        ssize_t n = ::recv(fd_, &byte, 1, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN) return true;  // reset by the host
    }
}

Result<std::string> TestViewer::beginPairing() {
    // A fresh key and nonce for each pairing. The commitment to both goes out first and the values
    // themselves only after the challenge has come, so the viewer is bound to them before it sees
    // the host's.
    pairingEphemeral_.emplace(QuinCrypto::EphemeralKey::generate());
    pairingNonce_ = QuinCrypto::randomBytes(QuinCrypto::nonceSize);
    Bytes ephemeral = toBytes(pairingEphemeral_->publicKey());
    auto commitment = QuinCrypto::commitment(ephemeral, pairingNonce_);
    sendHandshake(Handshake{Handshake::PairCommit{1, identity, toBytes(commitment)}});

    auto reply = readHandshake();
    if (!reply) return makeError("no pairing challenge");
    auto* challenge = reply->as<Handshake::PairChallenge>();
    if (!challenge) return makeError("expected a pairing challenge");
    sendHandshake(Handshake{Handshake::PairReveal{ephemeral, pairingNonce_}});

    // Covers both device identifiers, both ephemeral keys and both nonces. The host has to build
    // it from the same values in the same order, or the two sides derive different pairing keys.
    auto transcript = QuinCrypto::transcript(QuinCrypto::Road::pairing, identity.deviceID, challenge->server.deviceID,
                                             ephemeral, challenge->ephemeral, pairingNonce_, challenge->nonce);
    auto key = QuinCrypto::pairingKey(*pairingEphemeral_, challenge->ephemeral, transcript);
    if (!key) return makeError("the host's pairing key is unusable: " + key.error().message);
    pairingKey_.emplace(*key);
    return QuinCrypto::pairingCode(*key);
}

Result<TestViewer::PairingResult> TestViewer::finishPairing(std::chrono::milliseconds timeout) {
    auto reply = readHandshake(timeout);
    if (!reply) return makeError("no pairing result");
    auto* result = reply->as<Handshake::PairResult>();
    if (!result) return makeError("expected a pairing result");
    PairingResult outcome{*result, std::nullopt};
    // A refusal is not an error: the outcome comes back with the host's message and no issued key.
    // An approval must carry both the identifier and the wrapped key, and needs the pairing key
    // from beginPairing.
    if (result->accepted) {
        if (!result->keyID || !result->sealedKey || !pairingKey_) return makeError("an approval without a key");
        auto key = QuinCrypto::unwrapKey(*result->sealedKey, *pairingKey_);
        if (!key) return makeError("the issued key doesn't unwrap: " + key.error().message);
        // The identifier is computed again from the unwrapped key, so a host that sends a
        // mismatched pair fails here and not at a later connection.
        if (QuinCrypto::keyID(*key) != *result->keyID) return makeError("the issued key doesn't match its identifier");
        outcome.issued.emplace(*result->keyID, *key);
    }
    return outcome;
}

Result<void> TestViewer::connectWithKeys(const std::vector<std::string>& keyIDs, const SymmetricKey& key) {
    auto hello = sayHello(keyIDs, key);
    if (!hello) return hello;
    return sendFinish();
}

Result<void> TestViewer::sayHello(const std::vector<std::string>& keyIDs, const SymmetricKey& key) {
    sendHello(keyIDs);
    return readServerHello(key);
}

void TestViewer::sendHello(const std::vector<std::string>& keyIDs) {
    auto ephemeral = QuinCrypto::EphemeralKey::generate();
    Bytes publicKey = toBytes(ephemeral.publicKey());
    Bytes nonce = QuinCrypto::randomBytes(QuinCrypto::nonceSize);
    sendHandshake(Handshake{Handshake::ClientHello{1, identity, keyIDs, publicKey, nonce}});
    // Kept because the answer can't be checked without them: the public key and nonce enter the
    // transcript, and the private half is needed for the channel keys.
    sentHello_.emplace(SentHello{std::move(ephemeral), std::move(publicKey), std::move(nonce)});
}

Result<void> TestViewer::readServerHello(const SymmetricKey& key, std::chrono::milliseconds timeout) {
    if (!sentHello_) return makeError("no hello sent");
    // Taken out before anything can fail, so one hello serves one read; after a timeout or a
    // rejection a new sendHello is needed.
    auto sent = std::move(*sentHello_);
    sentHello_.reset();
    auto reply = readHandshake(timeout);
    if (!reply) return makeError("no answer to the hello");
    if (auto* reject = reply->as<Handshake::Reject>()) {
        return makeError("rejected: " + std::string(toString(reject->reason)) + ": " + reject->message);
    }
    auto* hello = reply->as<Handshake::ServerHello>();
    if (!hello) return makeError("expected a server hello");
    auto transcript = QuinCrypto::transcript(QuinCrypto::Road::knownKey, identity.deviceID, hello->server.deviceID,
                                             sent.publicKey, hello->ephemeral, sent.nonce, hello->nonce);
    // The proof is checked with the caller's key over this viewer's own transcript. `hello_` is
    // filled only when it holds, so sendFinish can't go ahead on an unproven host.
    if (!QuinCrypto::verifyProof(hello->proof, key, QuinCrypto::Role::mac, transcript)) {
        return makeError("the host couldn't prove it holds the key");
    }
    hello_.emplace(KnownKeyHello{std::move(sent.ephemeral), hello->ephemeral, key, transcript, hello->keyID});
    return {};
}

Result<void> TestViewer::sendFinish() {
    if (!hello_) return makeError("no server hello to finish");
    auto hello = std::move(*hello_);
    hello_.reset();
    // The same key and transcript as the host's proof, but with the viewer's role.
    auto proof = QuinCrypto::proof(hello.key, QuinCrypto::Role::viewer, hello.transcript);
    sendHandshake(Handshake{Handshake::ClientFinish{toBytes(proof)}});
    auto keys = QuinCrypto::channelKeys(hello.ephemeral, hello.hostEphemeral, hello.key, hello.transcript);
    if (!keys) return makeError("no channel keys: " + keys.error().message);
    chosenKeyID_ = hello.keyID;
    // Each direction has its own key and label: what this viewer seals with one sealer can't be
    // opened with the other.
    outgoing_ = std::make_unique<FrameSealer>(keys->viewerToMac, ProtocolLabels::viewerToMacDirection);
    incoming_ = std::make_unique<FrameSealer>(keys->macToViewer, ProtocolLabels::macToViewerDirection);
    return {};
}

void TestViewer::sendSealed(Wire::Kind kind, ByteView payload) {
    // `outgoing_` is null until sendFinish succeeds, so calling this earlier is not allowed. The
    // kind is given to the sealer and also sent in the clear in the frame header.
    auto sealed = outgoing_->seal(payload, kind);
    if (sealed) sendFrame(kind, *sealed);
}

void TestViewer::sendControl(const ControlMessage& message) {
    if (auto payload = Wire::encode(message)) sendSealed(Wire::Kind::control, *payload);
}

void TestViewer::sendInput(const InputEvent& event) {
    if (auto payload = Wire::encode(event)) sendSealed(Wire::Kind::input, *payload);
}

Result<Frame> TestViewer::readSealed(std::chrono::milliseconds timeout) {
    auto frame = readFrame(timeout);
    if (!frame) return makeError("no frame");
    // Passed on as it came, so a test can still see a handshake message, such as a rejection, on
    // an open channel.
    if (frame->kind == Wire::Kind::handshake) return *frame;  // never sealed
    auto opened = incoming_->open(frame->payload, frame->kind);
    if (!opened) return makeError("a frame failed to open: " + opened.error().message);
    return Frame{frame->kind, std::move(*opened)};
}

Result<ControlMessage> TestViewer::readControl(std::chrono::milliseconds timeout) {
    auto frame = readSealed(timeout);
    if (!frame) return frame.error();
    // Frames of other kinds are not skipped: one is used up and reported as an error.
    if (frame->kind != Wire::Kind::control) return makeError("expected a control frame");
    return Wire::decode<ControlMessage>(frame->payload);
}

}  // namespace vestrel::test
