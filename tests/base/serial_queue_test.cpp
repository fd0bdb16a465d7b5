#include "base/serial_queue.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <gtest/gtest.h>

#include "support/test_relay.hpp"

using namespace std::chrono_literals;
using vestrel::SerialQueue;

TEST(SerialQueue, RunsJobsOneAtATimeInPostOrder) {
    SerialQueue queue("app.quintar.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, KnowsWhetherCodeRunsOnIt) {
    SerialQueue queue("app.quintar.test");
    SerialQueue other("app.quintar.other");
    EXPECT_FALSE(queue.isCurrent());
    bool onQueue = false, onOther = true;
    queue.sync([&] {
        onQueue = queue.isCurrent();
        onOther = other.isCurrent();
    });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(onOther);
    EXPECT_EQ(queue.label(), "app.quintar.test");
}

TEST(SerialQueue, AJobThatThrowsDoesNotStopTheQueue) {
    SerialQueue queue("app.quintar.test");
    queue.async([] { throw std::runtime_error("boom"); });
    std::promise<bool> ran;
    queue.async([&] { ran.set_value(true); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SerialQueue, DelayedJobRunsOnTheQueueAndCanBeCancelled) {
    SerialQueue queue("app.quintar.test");
    std::promise<bool> fired;
    auto start = std::chrono::steady_clock::now();
    auto handle = queue.after(30ms, [&] { fired.set_value(queue.isCurrent()); });
    std::atomic<bool> cancelledRan{false};
    auto cancelled = queue.after(10ms, [&] { cancelledRan = true; });
    cancelled.cancel();
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_FALSE(handle.active());
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(cancelledRan);
}

TEST(SerialQueue, RepeatingTimerRepeatsUntilCancelledFromItsOwnJob) {
    SerialQueue queue("app.quintar.test");
    std::atomic<int> ticks{0};
    std::promise<void> third;
    vestrel::TimerHandle handle;
    std::mutex handleMutex;
    {
        std::lock_guard lock(handleMutex);
        handle = queue.every(1ms, 2ms, [&] {
            if (++ticks == 3) {
                std::lock_guard lock2(handleMutex);
                handle.cancel();
                third.set_value();
            }
        });
    }
    ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), 3);
}

TEST(SerialQueue, QueueMayBeDestroyedWithJobsPending) {
    std::promise<void> ran;
    {
        SerialQueue queue("app.quintar.short-lived");
        queue.after(10ms, [&] { ran.set_value(); });
    }
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// The shared pool is joined at exit. A job still holding a TLS context then
// frees it, which takes OpenSSL's locks: OpenSSL must be torn down after the
// pool, even when the pool was made first (a freed lock taken here hung the
// process at exit).
TEST(SerialQueueDeathTest, OpenSslOutlivesTheJobsRunningAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // a hang fails the test instead of stalling it
            SerialQueue queue("app.quintar.test");
            // OpenSSL's first use comes after the pool was made.
            auto certificates = vestrel::testing::TestCertificates::make();
            auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
            context->add_certificate_authority(boost::asio::buffer(certificates.authorityPem));
            std::promise<void> started;
            queue.async([context = std::move(context), &started]() mutable {
                started.set_value();
                std::this_thread::sleep_for(300ms);  // exit has begun by now
                // OpenSSL can't be set up again once it was torn down.
                if (OPENSSL_init_ssl(0, nullptr) != 1) _exit(3);
                context.reset();  // the last reference: the SSL_CTX is freed here
            });
            started.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
