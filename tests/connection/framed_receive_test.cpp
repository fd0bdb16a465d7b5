// Receiving: how bytes on the stream become frames, limits and unknown kinds.

#include <thread>

#include "framed_test_fixture.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

// Kind bytes as they stand on the wire, right after the four length bytes. The tests expect 0x10
// and 0x11 to arrive as Wire::Kind::control and Wire::Kind::video.
constexpr std::uint8_t control = 0x10;
constexpr std::uint8_t video = 0x11;
constexpr std::uint8_t handshake = 0x01;

TEST_F(FramedConnectionTest, ReadyComesFirstThenFramesInOrder) {
    start();
    peerWrite(frameBytes(control, bytesOf("abc")));
    ASSERT_TRUE(recorder->waitFor(1, Type::frame));
    auto entries = recorder->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, Type::ready);
    EXPECT_EQ(entries[1].kind, Wire::Kind::control);
    EXPECT_EQ(entries[1].payload, bytesOf("abc"));
}

TEST_F(FramedConnectionTest, FrameWrittenOneByteAtATimeArrivesWhole) {
    // Without this the TCP stack may gather the single-byte writes into larger segments, and the
    // reader would seldom see a partial header.
    peer.set_option(boost::asio::ip::tcp::no_delay(true));
    start();
    Bytes payload(300);
    // Neighbouring bytes differ by 7, wrapping at 256 (index 37 gives 259, stored as 3), so a
    // lost, doubled or swapped byte shows in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    const auto bytes = frameBytes(video, payload);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        peerWrite(Bytes{bytes[i]});
        // sleeps: a peer that trickles, so that some bytes arrive alone
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(recorder->waitFor(1, Type::frame));
    settle();
    auto frames = recorder->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, Wire::Kind::video);
    EXPECT_EQ(frames[0].payload, payload);
}

TEST_F(FramedConnectionTest, FramesReadTogetherArriveInOrderUnderTheLimitTheHandlerSets) {
    // The first frame is a handshake's; the handler then raises the limit, as
    // the channel taking over does, while the larger frames behind it are
    // already in the receive buffer and are read with it.
    Bytes stream;
    // With the kind byte the last two have lengths 70,001 and 300,001, both over the 65,536 set
    // below. They pass only if the limit is looked up again for each frame and not once per read.
    std::vector<Bytes> payloads{bytesOf("first"), {}, Bytes(70'000, 0xab), Bytes(300'000, 0xcd)};
    for (auto& payload : payloads) {
        auto frame = frameBytes(control, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    connection->setReceiveLimit(65'536);
    recorder->hook = [&](const EventRecorder::Entry& entry) {
        if (entry.type == Type::frame && entry.payload == bytesOf("first")) {
            connection->setReceiveLimit(FramedConnection::maxFrameLength);
        }
    };
    // The stream is 370,025 bytes and nothing reads it before start, so peerWrite could block once
    // the socket buffers are full; on this thread it would then never reach start.
    std::thread writer([&] { peerWrite(stream); });
    // Starting only now makes sure that the small frames and nearly all of the 70,000-byte one are
    // waiting together, so the limit changes while later frames are already at hand.
    ASSERT_TRUE(test::waitFor([&] { return pendingBytes(ownFd) >= 70'000; }));
    start();
    ASSERT_TRUE(recorder->waitFor(4, Type::frame));
    writer.join();
    auto frames = recorder->frames();
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(frames[i].payload, payloads[i]) << "frame " << i;
    EXPECT_EQ(recorder->count(Type::closed), 0u);
}

// The length is the value of the header field, which counts the kind byte and the payload but not
// its own four bytes.
struct LimitCase {
    std::uint32_t length;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter as "L=1"
// instead of raw bytes.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << "L=" << c.length; }

class FrameLimits : public FramedConnectionTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FrameLimits, LengthIsCheckedBeforeThePayload) {
    const auto [length, accepted] = GetParam();
    start();
    if (accepted) {
        Bytes frame = headerBytes(length);
        frame.push_back(control);
        // Four header bytes plus the length give the full size. For length 1 the frame already has
        // its five bytes, so nothing is added and the payload is empty.
        frame.resize(4 + length, 0x5a);
        peerWrite(frame);
        // A second frame shows that the reader stopped exactly at the end of the first: one byte
        // too many or too few would garble this header.
        peerWrite(frameBytes(control, bytesOf("next")));
        ASSERT_TRUE(recorder->waitFor(2, Type::frame));
        auto frames = recorder->frames();
        EXPECT_EQ(frames[0].payload.size(), length - 1);
        EXPECT_EQ(frames[0].payload, Bytes(length - 1, 0x5a));
        EXPECT_EQ(frames[1].payload, bytesOf("next"));
        EXPECT_EQ(recorder->count(Type::closed), 0u);
    } else {
        // Only the header: the verdict must not wait for a payload.
        peerWrite(headerBytes(length));
        ASSERT_TRUE(recorder->waitClosed());
        settle();
        EXPECT_EQ(recorder->closedReason(), "The other side sent a malformed frame.");
        EXPECT_EQ(recorder->count(Type::frame), 0u);
    }
}

// Length 0 is refused because it leaves no room for the kind byte. 33,554,432 is 32 MiB, the
// largest length accepted, and one more is refused.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameLimits,
                         ::testing::Values(LimitCase{0, false}, LimitCase{1, true}, LimitCase{33'554'432, true},
                                           LimitCase{33'554'433, false}, LimitCase{0xffffffff, false}));

TEST_F(FramedConnectionTest, ReceiveLimitCanBeLoweredAndRaisedAgain) {
    connection->setReceiveLimit(65'536);
    start();
    peerWrite(frameBytes(handshake, Bytes(65'535, 1)));  // L = 65,536
    ASSERT_TRUE(recorder->waitFor(1, Type::frame));

    // The limit is changed only after the previous frame has arrived and before the next is
    // written, so there is no doubt which limit each header meets.
    connection->setReceiveLimit(FramedConnection::maxFrameLength);
    peerWrite(frameBytes(control, Bytes(65'536, 2)));  // L = 65,537
    ASSERT_TRUE(recorder->waitFor(2, Type::frame));

    connection->setReceiveLimit(65'536);
    // The same length was accepted a moment ago, so only the lowered limit can refuse it.
    peerWrite(frameBytes(control, Bytes(65'536, 3)));
    ASSERT_TRUE(recorder->waitClosed());
    EXPECT_EQ(recorder->closedReason(), "The other side sent a malformed frame.");
    EXPECT_EQ(recorder->count(Type::frame), 2u);
}

TEST_F(FramedConnectionTest, ReceiveLimitStaysWithinTheFrameLimit) {
    // Zero becomes 1, since even an empty frame has its kind byte to count.
    connection->setReceiveLimit(0);
    EXPECT_EQ(connection->receiveLimit(), 1u);
    connection->setReceiveLimit(0xffffffff);
    EXPECT_EQ(connection->receiveLimit(), FramedConnection::maxFrameLength);
}

TEST_F(FramedConnectionTest, UnknownKindsAreDroppedAndTheNextFrameIsDelivered) {
    start();
    Bytes stream;
    for (std::uint8_t kind : {0x00, 0x02, 0x0f, 0x14, 0xff}) {
        auto unknown = frameBytes(kind, bytesOf("ignored"));
        stream.insert(stream.end(), unknown.begin(), unknown.end());
        // Each known frame carries the unknown kind before it as its payload, so the results tell
        // which one was skipped. 0x0f and 0x14 lie just outside the known range 0x10 to 0x13.
        auto known = frameBytes(0x13, Bytes{kind});
        stream.insert(stream.end(), known.begin(), known.end());
    }
    peerWrite(stream);
    ASSERT_TRUE(recorder->waitFor(5, Type::frame));
    settle();
    auto frames = recorder->frames();
    ASSERT_EQ(frames.size(), 5u);
    const std::uint8_t expected[] = {0x00, 0x02, 0x0f, 0x14, 0xff};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].kind, Wire::Kind::input);
        EXPECT_EQ(frames[i].payload, Bytes{expected[i]});
    }
    EXPECT_EQ(recorder->count(Type::closed), 0u);
}

TEST_F(FramedConnectionTest, AHandlerReplacedDuringAFrameGetsTheNextOne) {
    auto second = std::make_shared<EventRecorder>();
    recorder->hook = [&](const EventRecorder::Entry& entry) {
        if (entry.type == Type::frame) connection->setHandler(EventRecorder::handler(second));
    };
    auto stream = frameBytes(handshake, bytesOf("hello"));
    auto next = frameBytes(control, bytesOf("sealed"));
    stream.insert(stream.end(), next.begin(), next.end());
    // Both frames are written before start so that they can be read together; the handler must
    // still be looked up anew for the second.
    peerWrite(stream);
    start();
    ASSERT_TRUE(second->waitFor(1, Type::frame));
    EXPECT_EQ(recorder->frames().size(), 1u);
    EXPECT_EQ(second->frames()[0].payload, bytesOf("sealed"));

    connection->close();
    ASSERT_TRUE(second->waitClosed());
    // The replaced handler gets no later event at all, the close included.
    EXPECT_EQ(recorder->count(Type::closed), 0u);
}

TEST_F(FramedConnectionTest, AThrowingHandlerDoesNotStopTheConnection) {
    auto thrown = std::make_shared<std::atomic<int>>(0);
    connection->start([recorder = recorder, thrown](FramedConnection::Event event) {
        // The frame check comes first, so the ready event does not use up the single throw. The
        // first frame throws before it is recorded, which is why the recorder's first entry is
        // "two".
        if (std::holds_alternative<FramedConnection::Frame>(event) && thrown->fetch_add(1) == 0) {
            throw std::runtime_error("handler fault");
        }
        EventRecorder::handler(recorder)(std::move(event));
    });
    peerWrite(frameBytes(control, bytesOf("one")));
    peerWrite(frameBytes(control, bytesOf("two")));
    ASSERT_TRUE(recorder->waitFor(1, Type::frame));
    EXPECT_EQ(recorder->frames()[0].payload, bytesOf("two"));
}

}  // namespace
}  // namespace vestrel::test
