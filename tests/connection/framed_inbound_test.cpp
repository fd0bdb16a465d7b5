// Reading that follows the receiver: the connection stops reading while more
// than the inbound limit of what it handed on is held, goes on once it is
// done with, and still sees a reset while it waits, or while its queue is
// busy with other work.

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "framed_test_fixture.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

constexpr std::uint8_t controlKind = 0x10;
constexpr std::size_t heldFrameSize = 64 * 1024;  // header included
// Frames handed on before the held bytes pass the limit.
constexpr std::size_t framesUntilOver = InboundBudget::limit / heldFrameSize + 1;

Bytes framesOf(std::size_t count) {
    const Bytes payload(heldFrameSize - FramedConnection::headerSize, 0x5a);
    Bytes stream;
    for (std::size_t i = 0; i < count; ++i) {
        auto frame = frameBytes(controlKind, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

TEST_F(FramedConnectionTest, ReadingWaitsWhileWhatWasHandedOnIsHeldAndGoesOnOnceItIsDoneWith) {
    recorder->holdTickets = true;
    start();
    const std::size_t sent = 2 * framesUntilOver + 8;
    std::thread writer([&] { peerWrite(framesOf(sent)); });
    ASSERT_TRUE(recorder->waitFor(framesUntilOver, Type::frame));
    // The rest waits in the socket, unread.
    ASSERT_TRUE(test::waitFor([&] { return pendingBytes(ownFd) > 0; }));
    EXPECT_EQ(recorder->count(Type::frame), framesUntilOver);
    onQueue([&] { EXPECT_GT(connection->unfinishedBytes(), InboundBudget::limit); });

    recorder->holdTickets = false;
    recorder->releaseTickets();
    ASSERT_TRUE(recorder->waitFor(sent, Type::frame));
    writer.join();
    EXPECT_EQ(recorder->count(Type::closed), 0u);
    onQueue([&] { EXPECT_EQ(connection->unfinishedBytes(), 0); });
}

TEST_F(FramedConnectionTest, AResetIsSeenAtOnceWhileReadingWaits) {
    recorder->holdTickets = true;
    start();
    // Enough to pass the limit, and a little more that stays in the buffers.
    peerWrite(framesOf(framesUntilOver + 4));
    ASSERT_TRUE(recorder->waitFor(framesUntilOver, Type::frame));
    ASSERT_TRUE(test::waitFor([&] { return pendingBytes(ownFd) > 0; }));

    const linger immediately{1, 0};
    ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    peer.close();
    ASSERT_TRUE(recorder->waitClosed(5s)) << "the reset was not seen while reading waited";
    EXPECT_EQ(recorder->count(Type::frame), framesUntilOver) << "nothing more is read after a reset";
    EXPECT_TRUE(recorder->endsWithClosed());
    recorder->releaseTickets();
}

TEST_F(FramedConnectionTest, AResetIsSeenFromAnyThreadWhileTheQueueIsBusy) {
    start();
    peerWrite(framesOf(2));
    ASSERT_TRUE(recorder->waitFor(2, Type::frame));
    EXPECT_FALSE(connection->endSeen());

    // The connection's queue is kept busy, as by a flood's frames still to
    // deliver; the reset comes once the busy job holds it.
    auto holding = std::make_shared<std::atomic<bool>>(false);
    auto busy = std::make_shared<std::atomic<bool>>(true);
    connection->queue().async([holding, busy] {
        *holding = true;
        while (*busy) std::this_thread::yield();
    });
    if (!test::waitFor([&] { return holding->load(); })) *busy = false;
    ASSERT_TRUE(*busy) << "the connection's queue never ran the busy job";
    const linger immediately{1, 0};
    ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    peer.close();
    const bool seen = test::waitFor([&] { return connection->endSeen(); }, 5s);
    const auto closedMeanwhile = recorder->count(Type::closed);
    *busy = false;
    EXPECT_TRUE(seen) << "the reset was not seen while the connection's queue was busy";
    EXPECT_EQ(closedMeanwhile, 0u) << "the connection closed while its queue was held";
    ASSERT_TRUE(recorder->waitClosed(5s));
    EXPECT_TRUE(connection->endSeen());
}

}  // namespace
}  // namespace vestrel::test
