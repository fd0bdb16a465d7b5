// Sending, bytes in flight, and the ways a connection ends.

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "framed_test_fixture.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

// Drives a connection through one end of a loopback TCP pair and checks it from the other end and
// through the recorded events. The tests send from jobs on the connection's queue, read the raw
// bytes at the peer, and then look at completions, the in-flight count and the closing event.
// Plain locals that completions write to are read back on that same queue, while values watched
// from the test thread are atomic or locked. The ways of ending share one parameterised test that
// demands a single closing event with nothing after it.
std::string systemMessage(int code) { return boost::system::error_code(code, boost::system::system_category()).message(); }

// Completions and closes in the order the connection reported them.
struct OrderLog {
    // Entries are added on the connection's queue, while the test thread takes the snapshot.
    std::mutex mutex;
    std::vector<std::string> items;
    void add(std::string item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return items;
    }
};

struct WireCase {
    Wire::Kind kind;
    Bytes payload;
    Bytes wire;
};

TEST_F(FramedConnectionTest, FramesLeaveInTheirExactLayout) {
    // The first four bytes are a big-endian length that counts the kind byte plus the payload:
    // "abc" gives 1 + 3 = 4, and an empty payload still gives 1.
    const std::vector<WireCase> cases{
        {Wire::Kind::control, bytesOf("abc"), {0x00, 0x00, 0x00, 0x04, 0x10, 0x61, 0x62, 0x63}},
        {Wire::Kind::handshake, {}, {0x00, 0x00, 0x00, 0x01, 0x01}},
        {Wire::Kind::input, Bytes(256, 0xee), [] {
             // 256 payload bytes and the kind byte make 257, or 0x0101, so two length bytes are in
             // use and a swapped or truncated length would show.
             Bytes b{0x00, 0x00, 0x01, 0x01, 0x13};
             b.resize(5 + 256, 0xee);
             return b;
         }()},
    };
    // The connection isn't started here, so sending has to work before start(). Reading each frame
    // before sending the next means a surplus byte would spoil the following comparison.
    for (auto& c : cases) {
        onQueue([&] { connection->send(c.kind, c.payload); });
        EXPECT_EQ(peerRead(c.wire.size()), c.wire);
    }
}

// Small frames gathered into shared writes, large ones written straight from
// the sender's bytes, and, once the peer's buffers are full, the rest of a
// large frame kept behind: the peer still reads every byte in call order.
TEST_F(FramedConnectionTest, ManyFramesLeaveInCallOrderAndCompleteInOrder) {
    start();
    // Completions append here on the queue without a lock, so the test reads it only from queue
    // jobs.
    std::vector<int> completed;
    Bytes expected;
    bool inSend = false;  // on the queue
    onQueue([&] {
        for (int i = 0; i < 300; ++i) {
            // Sizes run from 0 upwards: i = 0 is an empty payload, i = 1 has 37 bytes, and i = 136
            // wraps round to 32.
            std::size_t size = static_cast<std::size_t>(i * 37 % 5000);
            // Twelve frames (i = 3, 28, 53 and so on) are a little over 8 KiB, and six (i = 7, 57
            // and so on) a little over 1 MiB. No index meets both conditions.
            if (i % 25 == 3) size = 8 * 1024 + static_cast<std::size_t>(i);
            if (i % 50 == 7) size = (1 << 20) + static_cast<std::size_t>(i);
            Bytes payload(size, static_cast<std::uint8_t>(i));
            auto frame = frameBytes(0x11, payload);
            expected.insert(expected.end(), frame.begin(), frame.end());
            // Raised only around the call, so a completion run inline by send() sees it as true
            // and fails the test.
            inSend = true;
            connection->send(Wire::Kind::video, payload, [&completed, &inSend, i](bool ok) {
                EXPECT_TRUE(ok);
                EXPECT_FALSE(inSend) << "a completion ran inside send()";
                completed.push_back(i);
            });
            inSend = false;
        }
    });
    EXPECT_EQ(peerRead(expected.size()), expected);
    // Every write is done; its completion runs on the queue soon after.
    EXPECT_TRUE(test::waitFor([&] {
        std::size_t done = 0;
        onQueue([&] { done = completed.size(); });
        return done == 300;
    }));
    onQueue([&] {
        // A failed ASSERT leaves just this lambda, which is enough to keep the loop from indexing
        // past the end.
        ASSERT_EQ(completed.size(), 300u);
        for (int i = 0; i < 300; ++i) EXPECT_EQ(completed[static_cast<std::size_t>(i)], i);
    });
}

TEST_F(FramedConnectionTest, InFlightCountsWholeFramesUntilTheyAreWritten) {
    start();
    constexpr std::size_t payloadSize = 1 << 20;
    constexpr int count = 8;  // more than the socket buffers take while the peer isn't reading
    const Bytes payload(payloadSize, 0x42);
    // Atomic because completions count up on the queue while the test thread polls, and shared so
    // that a late completion still has a counter if the test returns early.
    auto completions = std::make_shared<std::atomic<int>>(0);
    // With every send in one job, the count has to climb by exactly 1,048,581 a time, to 8,388,648
    // after the eighth. A frame counts in full, header included, from the moment send() returns.
    onQueue([&] {
        EXPECT_EQ(connection->inFlight(), 0);
        for (int i = 0; i < count; ++i) {
            connection->send(Wire::Kind::video, payload, [completions](bool ok) {
                EXPECT_TRUE(ok);
                ++*completions;
            });
            EXPECT_EQ(connection->inFlight(), static_cast<std::int64_t>((i + 1) * (payloadSize + 5)));
        }
    });
    // Once bytes have reached the peer, writing is known to have begun, so what remains in flight
    // is held back and not merely unstarted.
    ASSERT_TRUE(test::waitFor([&] { return pendingBytes(peer.native_handle()) > 0; }));
    // Some of it is stuck behind the peer's full receive buffer.
    EXPECT_GT(connection->inFlight(), 0);
    EXPECT_LT(*completions, count);

    EXPECT_EQ(peerRead(count * (payloadSize + 5)).size(), count * (payloadSize + 5));
    EXPECT_TRUE(test::waitFor([&] { return *completions == count; })) << *completions;
    // There is no further wait here, so the bytes must be off the count by the time the last
    // completion has run.
    EXPECT_EQ(connection->inFlight(), 0);
}

TEST_F(FramedConnectionTest, FramesStillQueuedWhenTheConnectionClosesCompleteFalse) {
    start();
    constexpr int count = 16;
    // Sixteen frames of 1 MiB go to a peer that doesn't read, so the last one can't have been
    // written when close() comes.
    const Bytes payload(1 << 20, 0x42);
    auto outcomes = std::make_shared<std::vector<bool>>();
    onQueue([&] {
        for (int i = 0; i < count; ++i) {
            connection->send(Wire::Kind::video, payload, [outcomes](bool ok) { outcomes->push_back(ok); });
        }
    });
    connection->close();
    ASSERT_TRUE(recorder->waitClosed());
    // The result is ignored because the size assertion below reports a shortfall. Each completion
    // must run, whether its frame left or not.
    test::waitFor([&] {
        std::size_t done = 0;
        onQueue([&] { done = outcomes->size(); });
        return done == count;
    });
    onQueue([&] {
        ASSERT_EQ(outcomes->size(), static_cast<std::size_t>(count));
        // Early frames may have been written before the close, so only the last outcome is
        // certain.
        EXPECT_FALSE(outcomes->back());
    });
    EXPECT_EQ(connection->inFlight(), 0);
}

TEST_F(FramedConnectionTest, SendAfterCloseCompletesFalseAtOnce) {
    start();
    connection->close();
    ASSERT_TRUE(recorder->waitClosed());
    onQueue([&] {
        // The completion has to run inside send() this time, unlike on an open connection: a
        // deferred one would leave this empty, which doesn't equal false.
        std::optional<bool> outcome;
        connection->send(Wire::Kind::control, bytesOf("late"), [&](bool ok) { outcome = ok; });
        EXPECT_EQ(outcome, false);
        EXPECT_EQ(connection->inFlight(), 0);
        EXPECT_TRUE(connection->isClosed());
    });
}

TEST_F(FramedConnectionTest, StartingAClosedConnectionReportsClosedOnce) {
    connection->close();
    // An empty job run synchronously lets work that close() put on the queue finish before start()
    // is called.
    onQueue([] {});
    start();
    ASSERT_TRUE(recorder->waitClosed());
    // Gives a second closing event time to appear; closedReason() fails unless there is exactly
    // one.
    settle();
    EXPECT_EQ(recorder->closedReason(), std::nullopt);
    EXPECT_EQ(recorder->count(Type::ready), 0u);
}

// Each way a connection can end: exactly one `closed`, with its reason, and
// nothing after it.
struct EndCase {
    std::string name;
    // Runs on the test thread once the connection has reported ready.
    std::function<void(FramedConnectionTest&, OrderLog&)> end;
    std::optional<std::string> reason;
    std::vector<std::string> order;  // expected completions and close, when it matters
    // Set when competing causes make the reason unpredictable; the single closing event is still
    // required.
    bool reasonDependsOnTheWinner = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ConnectionEnds : public FramedConnectionTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConnectionEnds, ClosedArrivesExactlyOnce) {
    OrderLog log;
    // Installed before start() because the handler reads this plain member on the queue without a
    // lock.
    recorder->hook = [&](const EventRecorder::Entry& entry) {
        if (entry.type == Type::closed) log.add("closed");
    };
    start();
    ASSERT_TRUE(recorder->waitFor(1, Type::ready));
    GetParam().end(*this, log);
    ASSERT_TRUE(recorder->waitClosed());

    // Whatever comes later reaches nobody.
    auto late = frameBytes(0x10, bytesOf("late"));
    (void)::send(peer.native_handle(), late.data(), late.size(), MSG_NOSIGNAL);
    connection->close();
    settle();
    const auto reason = recorder->closedReason();
    if (!GetParam().reasonDependsOnTheWinner) {
        EXPECT_EQ(reason, GetParam().reason);
    }
    EXPECT_TRUE(recorder->endsWithClosed());
    // Neither the partial frame of one case nor the late frame sent above may be delivered.
    EXPECT_EQ(recorder->count(Type::frame), 0u);
    if (!GetParam().order.empty()) {
        EXPECT_EQ(log.snapshot(), GetParam().order);
    }
}

// An orderly end carries no reason, while errors carry the system's text. A length of zero is
// malformed because the length includes the kind byte.
INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectionEnds,
    ::testing::Values(
        EndCase{"OwnerClosesTwiceFromAnotherThread",
                [](FramedConnectionTest& t, OrderLog&) {
                    t.connection->close();
                    t.connection->close();
                },
                std::nullopt, {}},
        EndCase{"PeerEndsBetweenFrames",
                [](FramedConnectionTest& t, OrderLog&) {
                    t.peer.shutdown(boost::asio::socket_base::shutdown_send);
                },
                std::nullopt, {}},
        EndCase{"PeerEndsInTheMiddleOfAFrame",
                [](FramedConnectionTest& t, OrderLog&) {
                    // The header announces ten bytes but only four follow, the kind and three of
                    // payload. Ending there still counts as the peer leaving, not as a malformed
                    // frame.
                    auto partial = headerBytes(10);
                    partial.insert(partial.end(), {0x10, 1, 2, 3});
                    t.peerWrite(partial);
                    t.peer.shutdown(boost::asio::socket_base::shutdown_send);
                },
                std::nullopt, {}},
        EndCase{"PeerSendsAMalformedLength",
                [](FramedConnectionTest& t, OrderLog&) { t.peerWrite(headerBytes(0)); },
                "The other side sent a malformed frame.", {}},
        EndCase{"ReceiveError",
                [](FramedConnectionTest& t, OrderLog&) { resetAndClose(t.peer); },
                systemMessage(ECONNRESET), {}},
        EndCase{"SendError",
                [](FramedConnectionTest& t, OrderLog& log) {
                    ::shutdown(t.ownFd, SHUT_WR);  // this side can no longer send
                    // ownFd is a duplicate of the connection's descriptor, so shutting it down
                    // affects the same socket and the next write fails with EPIPE. The failed
                    // completion must be logged before the close.
                    t.onQueue([&] {
                        t.connection->send(Wire::Kind::control, bytesOf("x"), [&log](bool ok) {
                            log.add(ok ? "sent" : "failed");
                        });
                    });
                },
                systemMessage(EPIPE), {"failed", "closed"}},
        EndCase{"SeveralCausesRace",
                [](FramedConnectionTest& t, OrderLog&) {
                    // The owner's close, a large send, a local shutdown and a peer reset overlap,
                    // and whichever is noticed first decides the reason.
                    std::thread closer([&] { t.connection->close(); });
                    t.onQueue([&] { t.connection->send(Wire::Kind::video, Bytes(1 << 20, 1)); });
                    ::shutdown(t.ownFd, SHUT_RDWR);
                    resetAndClose(t.peer);
                    // The thread uses the fixture by reference, so it has to finish before this
                    // case returns.
                    closer.join();
                },
                std::nullopt, {}, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(FramedConnectionTest, DirectTcpParametersAreSetOnTheSocket) {
    auto pair = makeLoopbackPair(context);
    const auto parameters = FramedConnection::parameters();
    ASSERT_TRUE(parameters.applyTo(pair.accepted).ok());
    auto read = [&](int level, int name) {
        // Starts at a value no check expects, so an option that couldn't be read isn't mistaken
        // for a set one.
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(pair.accepted.native_handle(), level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(read(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(read(SOL_SOCKET, SO_KEEPALIVE), 1);
    // With these three values an idle peer that has gone silent is given up after about 10 + 3 × 5
    // = 25 seconds.
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(parameters.connectionTimeout, std::chrono::seconds(8));
}

}  // namespace
}  // namespace vestrel::test
