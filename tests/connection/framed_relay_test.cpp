/*
 * Runs a FramedConnection through a relay, where frames travel inside messages whose borders need
 * not match the frames' own. The fixture opens a relay-mode connection to a TestRelay, and the
 * connection's handler copies its events into a mutex-guarded Record on which the test thread
 * waits. Some tests play the far side by sending messages from the relay itself, others attach a
 * TCP viewer and use its byte stream. Frames count only once the session is attached, so tests
 * that exchange them wait for ready or rely on the relay keeping its sending order.
 */
#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "connection/framed_connection.hpp"
#include "connection/relay_link.hpp"
#include "support/test_relay.hpp"

using namespace std::chrono_literals;
using namespace vestrel;
using vestrel::testing::Chunking;
using vestrel::testing::TestRelay;
namespace asio = boost::asio;
using Bytes = FramedConnection::Bytes;

namespace {

// The length goes first, high byte first, and counts the kind byte with the payload: an input
// frame of {1, 2} becomes 00 00 00 03 13 01 02.
Bytes frameBytes(Wire::Kind kind, const Bytes& payload) {
    const auto length = static_cast<std::uint32_t>(payload.size() + 1);
    Bytes bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length),
                static_cast<std::uint8_t>(kind)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A relay-mode connection to a test relay session, and what reached its handler.
class FramedRelayTest : public ::testing::Test {
public:
    // Written by the connection's handler and read by the test thread, so every field is guarded
    // by the mutex, and each event signals the condition variable.
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        int ready = 0;
        std::vector<FramedConnection::Frame> frames;
        // The outer optional says whether the connection closed, the inner one whether a reason
        // came with it. An orderly end is therefore a set outer value holding an empty inner one.
        std::optional<std::optional<std::string>> closed;
    };

    // Returns without waiting for the relay; callers use knock or attach to meet the session. The
    // hello is handed over as bytes before start, because it has to be the first thing the relay
    // receives.
    void open(const std::string& session) {
        RelayAddress address{relay.baseLink() + "/", "ROOM", std::nullopt};
        auto endpoint = relayEndpoint(*relaySocketURL(address, "session", session));
        RelayHello hello{1, "session", "ROOM", session, "TOKEN", std::nullopt};
        auto text = hello.encode();
        connection = FramedConnection::relay(*endpoint, relayOptions(std::nullopt), Bytes(text.begin(), text.end()),
                                             "relay-viewer");
        // The handler holds its own reference to the current record, so a late event goes to the
        // record of its own connection even after the test has put a new one in place.
        connection->start([record = record](FramedConnection::Event event) {
            std::lock_guard lock(record->mutex);
            if (std::holds_alternative<FramedConnection::Ready>(event)) ++record->ready;
            if (auto* frame = std::get_if<FramedConnection::Frame>(&event)) record->frames.push_back(*frame);
            if (auto* closed = std::get_if<FramedConnection::Closed>(&event)) record->closed = closed->reason;
            record->changed.notify_all();
        });
    }

    // Attaches the session and connects the test's own end of it.
    void attach(const std::string& session) {
        auto knocked = relay.knock(session, 10s);
        ASSERT_TRUE(knocked);
        EXPECT_EQ(knocked->socket.hello["session"], session);
        asio::ip::tcp::endpoint end(asio::ip::make_address("127.0.0.1"), knocked->viewerPort);
        viewer.connect(end);
        // Once attach returns, the connection has reported ready, so the test may send in either
        // direction at once.
        ASSERT_TRUE(waitFor([&] { return record->ready == 1; }));
    }

    // The condition runs with the record's mutex held, so it can read the fields directly but must
    // not lock that mutex itself. The result is false if the time runs out first.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(record->mutex);
        return record->changed.wait_for(lock, timeout, done);
    }

    void send(Wire::Kind kind, Bytes payload, std::function<void(bool)> completion = {}) {
        connection->queue().async([connection = connection, kind, payload = std::move(payload), completion] {
            connection->send(kind, payload, completion);
        });
    }

    void TearDown() override {
        // Wait for the close to run: until then the socket and the connection hold each other.
        if (!connection) return;
        connection->close();
        // An empty job on the connection's queue: sync returns only when it has had its turn,
        // after the work queued ahead of it.
        connection->queue().sync([] {});
    }

    TestRelay relay;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::shared_ptr<FramedConnection> connection;
    // Declared before the socket built on it, so that the socket is destroyed first.
    asio::io_context io;
    asio::ip::tcp::socket viewer{io};
};

}  // namespace

TEST_F(FramedRelayTest, ReadyOnlyWhenAttachedAndFramesSplitOrMergedAcrossMessages) {
    open("S1");
    auto knocked = relay.knock("S1", 5s, /*attach=*/false);
    ASSERT_TRUE(knocked);
    EXPECT_EQ(knocked->socket.hello["role"], "session");  // the hello came first, as text
    // Before "attached": dropped. The relay keeps the order of what it sends,
    // so the first frame below would be this one had it been taken.
    relay.sendBinaryToSession("S1", frameBytes(Wire::Kind::control, {1}));
    // The repeated "attached" and the unknown type must both be ignored; the ready count is
    // checked again at the end and must still be 1.
    relay.sendToSession("S1", {{"type", "attached"}});
    relay.sendToSession("S1", {{"type", "attached"}});
    relay.sendToSession("S1", {{"type", "something new"}});
    ASSERT_TRUE(waitFor([&] { return record->ready == 1; }));

    // One frame across many small messages, then two frames in one message.
    auto first = frameBytes(Wire::Kind::control, Bytes(1000, 7));
    // The 1,005 bytes leave as 335 messages of three bytes, so even the four-byte length is split
    // between two messages.
    for (std::size_t at = 0; at < first.size(); at += 3) {
        relay.sendBinaryToSession("S1", Bytes(first.begin() + at, first.begin() + std::min(first.size(), at + 3)));
    }
    auto merged = frameBytes(Wire::Kind::input, {1, 2});
    // Placed between two known frames in the same message: it must be skipped by its length,
    // leaving three frames in all and the empty video frame intact.
    auto unknownKind = frameBytes(static_cast<Wire::Kind>(0x02), {9});
    auto empty = frameBytes(Wire::Kind::video, {});
    merged.insert(merged.end(), unknownKind.begin(), unknownKind.end());
    merged.insert(merged.end(), empty.begin(), empty.end());
    relay.sendBinaryToSession("S1", merged);
    ASSERT_TRUE(waitFor([&] { return record->frames.size() == 3; }));
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->frames[0].kind, Wire::Kind::control);
    EXPECT_EQ(record->frames[0].payload, Bytes(1000, 7));
    EXPECT_EQ(record->frames[1].kind, Wire::Kind::input);
    EXPECT_EQ(record->frames[1].payload, (Bytes{1, 2}));
    EXPECT_EQ(record->frames[2].kind, Wire::Kind::video);
    EXPECT_TRUE(record->frames[2].payload.empty());
    EXPECT_EQ(record->ready, 1);
    EXPECT_FALSE(record->closed);
}

TEST_F(FramedRelayTest, LargeFramesLeaveInPiecesAndCountInFlightUntilTheLastOne) {
    open("S2");
    attach("S2");
    std::promise<bool> sent;
    std::int64_t inFlightAfterSend = -1;
    // Sending and reading the count in one job keeps other work on the queue from running in
    // between. The 599,995 payload bytes plus the five header bytes make 600,000.
    connection->queue().sync([&] {
        connection->send(Wire::Kind::video, Bytes(599'995, 5), [&](bool ok) { sent.set_value(ok); });
        inFlightAfterSend = connection->inFlight();
    });
    EXPECT_EQ(inFlightAfterSend, 600'000);
    EXPECT_TRUE(sent.get_future().get());
    // Read only after the completion was awaited: by then the last piece must have been taken off
    // the count.
    EXPECT_EQ(connection->inFlight(), 0);
    Bytes received(600'000);
    asio::read(viewer, asio::buffer(received));
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 5), (Bytes{0x00, 0x09, 0x27, 0xBC, 0x11}));  // L = 599,996
    // The frame is cut at 262,144 bytes: two full pieces make 524,288 and leave 75,712. The header
    // is not repeated, as the 600,000 bytes read by the viewer show.
    EXPECT_EQ(relay.messageSizesFromHost("S2"), (std::vector<std::size_t>{262'144, 262'144, 75'712}));
}

TEST_F(FramedRelayTest, ViewerBytesThroughTheRelayArriveAsFrames) {
    open("S3");
    attach("S3");
    relay.setChunking(Chunking{7, false});
    auto bytes = frameBytes(Wire::Kind::control, Bytes(100, 3));
    // The bytes enter at the viewer's TCP socket and not as messages made by the test, so this
    // covers the whole way from viewer to handler.
    asio::write(viewer, asio::buffer(bytes));
    ASSERT_TRUE(waitFor([&] { return record->frames.size() == 1; }));
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->frames[0].payload, Bytes(100, 3));
}

TEST_F(FramedRelayTest, CloseReasons) {
    // Each row drives the relay to end one session; an empty reason stands for an orderly end.
    struct Case {
        std::string name;
        std::function<void(FramedRelayTest&, const std::string&)> act;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases{
        {"refused", [](FramedRelayTest& t, const std::string& s) { t.relay.closeSession(s); },
         "The relay turned the connection away."},
        {"busy", [](FramedRelayTest& t, const std::string& s) { t.relay.sendToSession(s, {{"type", "error"}, {"code", "busy"}}); },
         "The relay is busy. Try again in a moment."},
        {"ended",
         [](FramedRelayTest& t, const std::string& s) {
             t.relay.sendToSession(s, {{"type", "attached"}});
             // Without this wait the close could come before the attachment was handled, and the
             // "refused" row shows that an end before attachment is reported differently.
             ASSERT_TRUE(t.waitFor([&] { return t.record->ready == 1; }));
             t.relay.closeSession(s);
         },
         std::nullopt},
        {"malformed",
         [](FramedRelayTest& t, const std::string& s) {
             t.relay.sendToSession(s, {{"type", "attached"}});
             // The length is 33,554,433, one over the frame limit, and no payload follows, so the
             // refusal has to come from the header alone.
             t.relay.sendBinaryToSession(s, Bytes{0x02, 0x00, 0x00, 0x01, 0x10});
         },
         "The other side sent a malformed frame."},
        {"reset",
         [](FramedRelayTest& t, const std::string& s) {
             t.relay.sendToSession(s, {{"type", "attached"}});
             ASSERT_TRUE(t.waitFor([&] { return t.record->ready == 1; }));
             t.relay.resetSession(s);
         },
         "Connection reset by peer"},  // a reset is no orderly end: its own description
    };
    for (const auto& c : cases) {
        // The new record is put in place before the old connection is closed. That connection's
        // handler still holds the old record, so its close cannot be taken for the result of this
        // row.
        record = std::make_shared<Record>();
        if (connection) TearDown();
        open(c.name);
        // With attach off the session stays unattached, and each row decides for itself whether to
        // send "attached".
        ASSERT_TRUE(relay.knock(c.name, 5s, false));
        c.act(*this, c.name);
        ASSERT_TRUE(waitFor([&] { return record->closed.has_value(); })) << c.name;
        EXPECT_EQ(*record->closed, c.reason) << c.name;
    }
}

TEST_F(FramedRelayTest, UnreachableRelayClosesWithTheTransportError) {
    std::uint16_t port;
    {
        // The relay takes a port and gives it up at the end of this block, which leaves a port
        // number where nothing should be listening.
        TestRelay gone;
        port = gone.port();
    }
    WebSocketEndpoint endpoint{false, "127.0.0.1", std::to_string(port), "/v1/session/R/S"};
    connection = FramedConnection::relay(endpoint, relayOptions(std::nullopt), Bytes{'{', '}'}, "relay-viewer");
    connection->start([record = record](FramedConnection::Event event) {
        std::lock_guard lock(record->mutex);
        if (auto* closed = std::get_if<FramedConnection::Closed>(&event)) record->closed = closed->reason;
        record->changed.notify_all();
    });
    ASSERT_TRUE(waitFor([&] { return record->closed.has_value(); }));
    // The first check was that the connection closed; this one is that it gave a reason, which the
    // double dereference below needs.
    ASSERT_TRUE(*record->closed);
    EXPECT_EQ(**record->closed, "Connection refused");
}
