// Connections that never become channels, over real sockets: what they cost
// the host and how long they stay, while a paired viewer still gets through.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/base/manual_scheduler.hpp"
#include "support/host_fixture.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

bool eventuallyWithin(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    return waitFor(condition, timeout);
}

// A crowd plays other devices than the real viewer's 127.0.0.1: 127.0.0.2 and up.
std::string crowdAddress(int n) { return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250); }

int rawConnect(std::uint16_t port, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// True once the host has closed its end (end of stream or reset); never blocks.
bool closedByHost(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char byte;
    auto n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::size_t countClosed(const std::vector<int>& fds) {
    std::size_t closed = 0;
    for (int fd : fds) closed += closedByHost(fd) ? 1 : 0;
    return closed;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

Bytes header(std::uint32_t length, std::uint8_t kind) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), kind};
}

// The server's clock, which can hold the server's queue at its next look at
// the time: connections that arrive meanwhile wait in the listener's queue,
// and what they send waits unread in their sockets.
class HoldingClock final : public Scheduler {
public:
    explicit HoldingClock(std::shared_ptr<ManualScheduler> clock) : clock_(std::move(clock)) {}

    ScheduledJob after(const SerialQueue& queue, Duration delay, Job job) override {
        return clock_->after(queue, delay, std::move(job));
    }
    ScheduledJob every(const SerialQueue& queue, Duration first, Duration interval, Job job) override {
        return clock_->every(queue, first, interval, std::move(job));
    }
    MonotonicTime monotonicNow() const override {
        std::unique_lock lock(mutex_);
        if (armed_) {
            armed_ = false;
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
        }
        return clock_->monotonicNow();
    }
    WallTime wallNow() const override { return clock_->wallNow(); }

    void holdNextLook() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool waitUntilHolding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        holding_ = false;
        changed_.notify_all();
    }

private:
    const std::shared_ptr<ManualScheduler> clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool armed_ = false;
    mutable bool holding_ = false;
};

class StrangersE2E : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        HostServerOptions options{0};
        options.scheduler = serverClock;
        startServer(advertiser, options);
    }
    void TearDown() override {
        serverClock->release();
        for (int fd : fds) ::close(fd);
        HostFixture::TearDown();
    }
    // Waits for the next channel and keeps it, so the fixture closes it
    // before the test ends rather than leaving it to the viewer's goodbye.
    bool channelOpens() {
        auto channel = channels.wait();
        if (channel) heldChannels.push_back(*channel);
        return channel.has_value();
    }
    int open(const std::string& from) {
        int fd = rawConnect(port, from);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }

    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<HoldingClock> serverClock = std::make_shared<HoldingClock>(clock);
    std::vector<int> fds;
};

TEST_F(StrangersE2E, IdleAndTricklingStrangersAreBoundedAndAViewerStillGetsThrough) {
    auto paired = pairNewViewer();
    ASSERT_TRUE(paired.key);

    // From 60 addresses, five each: the limit met is the one on all strangers.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(open(crowdAddress(i % 60)));
    // Ten more that send a byte now and then, never a whole message.
    std::vector<int> trickling;
    for (int i = 0; i < 10; ++i) {
        trickling.push_back(open(crowdAddress(100 + i)));
        sendAll(trickling.back(), {0});
    }
    // At most 64 stay open, the oldest making room.
    ASSERT_TRUE(eventuallyWithin([&] { return countClosed(idle) >= 300 + 10 - 64; })) << countClosed(idle) << " closed";
    EXPECT_LE(server->strangers(), 64u);
    EXPECT_EQ(countClosed(trickling), 0u);

    // A viewer with its key still opens its channel.
    auto viewer = newViewer(paired.identity);
    ASSERT_TRUE(viewer);
    auto connected = viewer->connectWithKeys({paired.keyID}, *paired.key);
    ASSERT_TRUE(connected) << connected.error().message;
    ASSERT_TRUE(channelOpens());

    // Ten seconds without a complete message close every stranger, however
    // many bytes they trickle; the channel stays.
    clock->advance(9s);
    for (int fd : trickling) sendAll(fd, {0});
    EXPECT_EQ(countClosed(trickling), 0u);
    clock->advance(1s);
    ASSERT_TRUE(eventuallyWithin([&] { return countClosed(trickling) == trickling.size() && countClosed(idle) == idle.size(); }));
    EXPECT_TRUE(eventuallyWithin([&] { return server->strangers() == 0; }));
    EXPECT_FALSE(viewer->waitForClose(0ms));
}

TEST_F(StrangersE2E, ACrowdFromOneAddressKeepsToEightPlacesAndViewersElsewhereConnectMeanwhile) {
    auto paired = pairNewViewer();
    ASSERT_TRUE(paired.key);
    std::size_t opened = 0;
    for (int round = 0; round < 5; ++round) {
        // The viewer's connection is older than a hundred from one other
        // address, and hasn't said a word yet when they arrive.
        auto viewer = newViewer(paired.identity);
        ASSERT_TRUE(viewer);
        std::vector<int> crowd;
        for (int i = 0; i < 100; ++i) crowd.push_back(open(crowdAddress(0)));
        ASSERT_TRUE(eventuallyWithin([&] { return countClosed(crowd) >= crowd.size() - 8; }))
            << countClosed(crowd) << " closed";
        auto connected = viewer->connectWithKeys({paired.keyID}, *paired.key);
        ASSERT_TRUE(connected) << "round " << round << ": " << connected.error().message;
        ASSERT_TRUE(channelOpens()) << "round " << round;
        ++opened;
        // The eight that stayed are that address's newest.
        EXPECT_EQ(countClosed(std::vector<int>(crowd.end() - 8, crowd.end())), 0u);
    }
    EXPECT_EQ(opened, 5u);
}

TEST_F(StrangersE2E, AViewerThatHasSpokenKeepsItsPlaceWhenACrowdFromManyAddressesTakesAllOthers) {
    auto paired = pairNewViewer();
    ASSERT_TRUE(paired.key);
    auto viewer = newViewer(paired.identity);
    ASSERT_TRUE(viewer);
    auto hello = viewer->sayHello({paired.keyID}, *paired.key);
    ASSERT_TRUE(hello) << hello.error().message;

    // 300 silent strangers from 50 addresses, six each: all 64 places are
    // taken many times over, the silent ones making room for each other.
    std::vector<int> crowd;
    for (int i = 0; i < 300; ++i) crowd.push_back(open(crowdAddress(i % 50)));
    ASSERT_TRUE(eventuallyWithin([&] { return countClosed(crowd) >= crowd.size() - 63; }))
        << countClosed(crowd) << " closed";
    EXPECT_LE(server->strangers(), 64u);

    auto finished = viewer->sendFinish();
    ASSERT_TRUE(finished) << finished.error().message;
    ASSERT_TRUE(channelOpens());
    EXPECT_FALSE(viewer->waitForClose(0ms));
}

TEST_F(StrangersE2E, AStrangerWhoseHelloWaitsUnreadInItsSocketSurvivesEightNewcomersFromItsAddress) {
    auto paired = pairNewViewer();
    ASSERT_TRUE(paired.key);
    ASSERT_TRUE(handshakesDrain());
    // The server's queue stops at its next look at the clock (another
    // device's connection gets it there), so what follows is taken in one go.
    serverClock->holdNextLook();
    open(crowdAddress(0));
    ASSERT_TRUE(serverClock->waitUntilHolding());

    // The viewer's hello is in its socket before the host has taken the
    // connection; eight newer connections from its address follow.
    auto viewer = newViewer(paired.identity);
    ASSERT_TRUE(viewer);
    viewer->sendHello({paired.keyID});
    std::vector<int> newcomers;
    for (int i = 0; i < 8; ++i) newcomers.push_back(open("127.0.0.1"));
    serverClock->release();

    // A newcomer gives way, never the viewer that has said hello.
    auto answered = viewer->readServerHello(*paired.key);
    ASSERT_TRUE(answered) << answered.error().message;
    ASSERT_TRUE(viewer->sendFinish());
    ASSERT_TRUE(channelOpens());
    ASSERT_TRUE(eventuallyWithin([&] { return countClosed(newcomers) >= 1; }));
    EXPECT_TRUE(closedByHost(newcomers[0])) << "the oldest of those with nothing to say makes room";
    EXPECT_EQ(countClosed(newcomers), 1u);
    EXPECT_FALSE(viewer->waitForClose(0ms));
}

TEST_F(StrangersE2E, AHandshakeThatNeverFinishesEndsAfterThirtySecondsButTheOwnersTimeIsFree) {
    auto paired = pairNewViewer();
    ASSERT_TRUE(paired.key);
    // A complete hello every 5 s, answered each time, but never the finish.
    auto talker = newViewer(paired.identity);
    for (int i = 0; i < 6; ++i) {
        talker->sendHandshake(Handshake{Handshake::ClientHello{1, paired.identity, {paired.keyID}, Bytes(32, 9), Bytes(32, 7)}});
        ASSERT_TRUE(talker->readHandshake()) << "hello " << i;
        clock->advance(5s);
    }
    EXPECT_TRUE(talker->waitForClose());

    // A pairing that waits a minute for the owner is not cut short.
    auto pairing = newViewer();
    ASSERT_TRUE(pairing->beginPairing());
    auto request = policy->waitForRequest();
    ASSERT_TRUE(request);
    clock->advance(60s);
    EXPECT_FALSE(pairing->waitForClose(0ms));
    request->decide(true);
    auto result = pairing->finishPairing();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->issued);
}

TEST_F(StrangersE2E, ChannelsAnnouncingHugeFramesCostNoMoreThanWhatArrives) {
    auto paired = pairNewViewer();
    ASSERT_TRUE(paired.key);
    std::vector<std::unique_ptr<TestViewer>> viewers;
    std::vector<std::shared_ptr<SecureChannel>> opened;
    for (int i = 0; i < 20; ++i) {
        auto viewer = newViewer(paired.identity);
        ASSERT_TRUE(viewer);
        ASSERT_TRUE(viewer->connectWithKeys({paired.keyID}, *paired.key));
        auto channel = channels.wait();
        ASSERT_TRUE(channel);
        opened.push_back(*channel);
        viewers.push_back(std::move(viewer));
    }
    const std::size_t before = residentBytes();
    // Each announces the largest frame there is and sends its kind byte only.
    for (auto& viewer : viewers) viewer->sendBytes(header(33'554'432, 0x11));
    ASSERT_TRUE(eventuallyWithin([&] {
        for (auto& channel : opened) {
            std::size_t pending = 0;
            channel->framed()->queue().sync([&] { pending = channel->framed()->bytesAwaitingFrame(); });
            if (pending < 5) return false;
        }
        return true;
    }));
    const std::size_t grown = residentBytes() > before ? residentBytes() - before : 0;
    EXPECT_LT(grown, std::size_t{64} << 20) << "20 announced frames of 32 MiB took " << (grown >> 20) << " MiB";
    for (auto& channel : opened) heldChannels.push_back(channel);
}

}  // namespace
}  // namespace vestrel::test
