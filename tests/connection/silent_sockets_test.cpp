// SilentSockets over real loopback sockets: a held socket is handed back when
// it speaks, reported gone when its peer resets, and closed when pushed out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "base/serial_queue.hpp"
#include "connection/silent_sockets.hpp"
#include "support/inbox.hpp"
#include "support/loopback.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

// The two ends of one loopback connection. `held` is a bare descriptor that nothing closes by
// itself: once added it belongs to SilentSockets, and a test closes it only after getting it back
// through `take()`. `connected` closes itself when the pair goes out of scope.
struct HeldPair {
    int held = -1;  // the accepted side's descriptor, handed to SilentSockets
    boost::asio::ip::tcp::socket connected;
};

class SilentSocketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built on the queue, where the later calls to `silent` run too. The callback only leaves
        // a token in `woken`; which socket woke, and why, is learned from `take()`.
        queue.sync([&] { silent = std::make_unique<SilentSockets>(queue, [this] { woken.push(true); }); });
    }
    void TearDown() override {
        // Destroyed on the queue, so the end can't overlap a handler that the same serial queue is
        // running.
        queue.sync([&] { silent.reset(); });
    }

    HeldPair connect() {
        auto pair = makeLoopbackPair(context);
        // `release()` takes the descriptor away from the asio socket, which would otherwise close
        // it when `pair` goes out of scope. The flags are read first so that adding O_NONBLOCK
        // keeps the others.
        const int fd = pair.accepted.release();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return HeldPair{fd, std::move(pair.connected)};
    }
    bool add(const Uuid& id, int fd) {
        bool added = false;
        // `sync` returns only after the job has run, so capturing the local by reference is sound
        // and its value is ready for the return.
        queue.sync([&] { added = silent->add(id, fd); });
        return added;
    }
    SilentSockets::Woken take() {
        SilentSockets::Woken result;
        queue.sync([&] { result = silent->takeWoken(); });
        return result;
    }
    std::size_t held() {
        std::size_t count = 0;
        queue.sync([&] { count = silent->size(); });
        return count;
    }

    boost::asio::io_context context;
    SerialQueue queue{"app.quintar.test.silent"};
    Inbox<bool> woken;
    std::unique_ptr<SilentSockets> silent;
};

TEST_F(SilentSocketsTest, ASocketThatSpeaksIsHandedBackOnceWithItsBytesUnread) {
    auto quiet = connect();
    auto speaker = connect();
    const Uuid quietID = Uuid::random(), speakerID = Uuid::random();
    ASSERT_TRUE(add(quietID, quiet.held));
    ASSERT_TRUE(add(speakerID, speaker.held));
    EXPECT_TRUE(take().speaking.empty());

    const std::vector<std::uint8_t> hello{1, 2, 3};
    writeAll(speaker.connected.native_handle(), hello);
    // Waiting for the callback before taking matters: without it `take()` could look before the
    // wake-up and find nothing.
    ASSERT_TRUE(woken.wait(5s)) << "the owner hears that a socket woke";
    auto result = take();
    ASSERT_EQ(result.speaking.size(), 1u);
    EXPECT_EQ(result.speaking[0].first, speakerID);
    EXPECT_TRUE(result.gone.empty());
    const int handedBack = result.speaking[0].second;
    // All three bytes are still there to read, so noticing that the socket spoke consumed none of
    // them.
    EXPECT_EQ(readExactly(handedBack, hello.size()), hello);
    EXPECT_EQ(held(), 1u);
    // Once handed back it is the owner's: more bytes don't report it again.
    writeAll(speaker.connected.native_handle(), hello);
    EXPECT_TRUE(take().speaking.empty());
    ::close(handedBack);
}

TEST_F(SilentSocketsTest, BytesThatArrivedBeforeTheSocketWasAddedAreFoundAtTheFirstLook) {
    auto early = connect();
    writeAll(early.connected.native_handle(), std::vector<std::uint8_t>{7});
    const Uuid id = Uuid::random();
    ASSERT_TRUE(add(id, early.held));
    // There is no wait on `woken` here: the byte was written before the add, so this first take
    // has to find it by looking at the socket.
    auto result = take();
    ASSERT_EQ(result.speaking.size(), 1u);
    EXPECT_EQ(result.speaking[0].first, id);
    ::close(result.speaking[0].second);
}

TEST_F(SilentSocketsTest, APushedOutSocketIsClosedAndAResetOneIsReportedGone) {
    auto pushedOut = connect();
    auto resetting = connect();
    const Uuid pushedOutID = Uuid::random(), resettingID = Uuid::random();
    ASSERT_TRUE(add(pushedOutID, pushedOut.held));
    ASSERT_TRUE(add(resettingID, resetting.held));

    bool closed = false;
    queue.sync([&] { closed = silent->close(pushedOutID); });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(readExactly(pushedOut.connected.native_handle(), 1, 5s).empty()) << "the peer sees the end";
    // The second close finds no such id and says so, rather than closing a descriptor number that
    // may since belong to something else.
    queue.sync([&] { closed = silent->close(pushedOutID); });
    EXPECT_FALSE(closed) << "closed once only";

    resetAndClose(resetting.connected);
    ASSERT_TRUE(woken.wait(5s));
    auto result = take();
    EXPECT_TRUE(result.speaking.empty());
    // Only the reset socket is listed: one closed on request is not reported gone as well. Taking
    // the report also drops the socket from the count, which ends at 0.
    ASSERT_EQ(result.gone.size(), 1u);
    EXPECT_EQ(result.gone[0], resettingID);
    EXPECT_EQ(held(), 0u);
}

TEST(SilentSocketsLifetime, AWaitThatCompletedBeforeTheEndNeverReachesTheOwnerAfterIt) {
    // The owner ends its SilentSockets on the queue while the wait for a
    // speaking socket may have completed already, its handler queued behind:
    // that handler must find the watch closed. Repeated, since where the
    // handler lands against the end varies from one round to the next.
    boost::asio::io_context context;
    SerialQueue queue{"app.quintar.test.silent.lifetime"};
    int calledAfterTheEnd = 0;
    for (int round = 0; round < 200; ++round) {
        // Shared with the callback by value, since a late handler could run after this round's
        // locals are gone. The counter lives outside the loop and can be captured by reference.
        auto ended = std::make_shared<bool>(false);
        std::unique_ptr<SilentSockets> silent;
        queue.sync([&] {
            silent = std::make_unique<SilentSockets>(queue, [&calledAfterTheEnd, ended] {
                if (*ended) ++calledAfterTheEnd;
            });
        });
        auto pair = makeLoopbackPair(context);
        // Written before the add, so the wait has something to complete on at once and its handler
        // can race with the end below.
        writeAll(pair.connected.native_handle(), std::vector<std::uint8_t>{1});
        const int fd = pair.accepted.release();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        queue.sync([&] { silent->add(Uuid::random(), fd); });
        // Ending and setting the flag are one job, so nothing else runs on the queue between them:
        // a callback that sees `*ended` true ran after the end.
        queue.sync([&] {
            silent.reset();
            *ended = true;
        });
    }
    // An empty job runs behind the handlers already queued, so those have finished before the
    // count is checked.
    queue.sync([] {});
    EXPECT_EQ(calledAfterTheEnd, 0);
}

}  // namespace
}  // namespace vestrel::test
