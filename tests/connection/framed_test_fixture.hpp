#pragma once
// A FramedConnection on one end of a loopback TCP pair, the other end driven
// by hand with blocking calls, and a handler that records every event.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/framed_connection.hpp"
#include "support/bytes_of.hpp"
#include "support/loopback.hpp"
#include "support/wait_for.hpp"

namespace vestrel::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class EventRecorder {
public:
    struct Entry {
        enum class Type { ready, frame, closed } type;
        Wire::Kind kind{};
        Bytes payload;
        std::optional<std::string> reason;
    };

    // Runs on the connection's queue inside the handler, after recording.
    std::function<void(const Entry&)> hook;
    // While set, each frame's ticket is kept (the frame isn't done with)
    // until releaseTickets().
    std::atomic<bool> holdTickets{false};
    void releaseTickets() {
        std::vector<InboundTicket> released;
        std::lock_guard lock(mutex_);
        released.swap(tickets_);
    }

    static FramedConnection::Handler handler(std::shared_ptr<EventRecorder> recorder) {
        return [recorder](FramedConnection::Event event) { recorder->record(std::move(event)); };
    }

    bool waitFor(std::size_t count, Entry::Type type, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(type) >= count; });
    }

    bool waitClosed(std::chrono::milliseconds timeout = 10s) { return waitFor(1, Entry::Type::closed, timeout); }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    std::vector<Entry> frames() const {
        std::vector<Entry> result;
        for (auto& entry : entries()) {
            if (entry.type == Entry::Type::frame) result.push_back(entry);
        }
        return result;
    }

    std::size_t count(Entry::Type type) const {
        std::lock_guard lock(mutex_);
        return countLocked(type);
    }

    // The reason of the one `closed`; fails the test when there isn't exactly one.
    std::optional<std::string> closedReason() const {
        std::optional<std::string> reason;
        std::size_t closed = 0;
        for (auto& entry : entries()) {
            if (entry.type == Entry::Type::closed) {
                ++closed;
                reason = entry.reason;
            }
        }
        EXPECT_EQ(closed, 1u);
        return reason;
    }

    bool endsWithClosed() const {
        auto all = entries();
        return !all.empty() && all.back().type == Entry::Type::closed;
    }

private:
    void record(FramedConnection::Event event) {
        Entry entry;
        if (auto* frame = std::get_if<FramedConnection::Frame>(&event)) {
            entry = Entry{Entry::Type::frame, frame->kind, std::move(frame->payload), std::nullopt};
            if (holdTickets) {
                std::lock_guard lock(mutex_);
                tickets_.push_back(std::move(frame->ticket));
            }
        } else if (auto* closed = std::get_if<FramedConnection::Closed>(&event)) {
            entry = Entry{Entry::Type::closed, {}, {}, closed->reason};
        } else {
            entry = Entry{Entry::Type::ready, {}, {}, std::nullopt};
        }
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        changed_.notify_all();
        if (hook) hook(entry);
    }

    std::size_t countLocked(Entry::Type type) const {
        std::size_t n = 0;
        for (auto& entry : entries_) n += entry.type == type ? 1 : 0;
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::vector<InboundTicket> tickets_;
};

using Type = EventRecorder::Entry::Type;

class FramedConnectionTest : public ::testing::Test {
public:  // open to the case tables of the tests
    void SetUp() override {
        auto pair = makeLoopbackPair(context);
        peer = std::move(pair.connected);
        // A second descriptor of the connection's own socket, to look at its
        // receive buffer and to break its sending side from outside.
        ownFd = ::dup(pair.accepted.native_handle());
        connection = FramedConnection::stream(std::move(pair.accepted), "viewer");
    }

    void TearDown() override {
        connection->close();
        onQueue([] {});
        ::close(ownFd);
    }

    void start() { connection->start(EventRecorder::handler(recorder)); }

    void onQueue(const std::function<void()>& job) { connection->queue().sync(job); }

    // Lets the connection take in every byte waiting in its socket (unless it
    // has closed), then run the work that queued.
    void settle() {
        test::waitFor([&] { return pendingBytes(ownFd) == 0 || recorder->count(Type::closed) > 0; });
        onQueue([] {});
        onQueue([] {});
    }

    void peerWrite(const Bytes& bytes) { writeAll(peer.native_handle(), bytes); }
    Bytes peerRead(std::size_t count) { return readExactly(peer.native_handle(), count); }

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket peer{context};
    int ownFd = -1;
    std::shared_ptr<FramedConnection> connection;
    std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
};

}  // namespace vestrel::test
