#include "base/serial_queue.hpp"

#include <atomic>
#include <cstdlib>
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
            // Registered after the pool was made, so it runs before the pool is joined.
            static auto* exiting = new std::promise<void>();
            std::shared_future<void> exitBegun = exiting->get_future().share();
            std::atexit([] { exiting->set_value(); });
            std::promise<void> started;
            queue.async([context = std::move(context), &started, exitBegun]() mutable {
                started.set_value();
                exitBegun.wait();
                // OpenSSL can't be set up again once it was torn down.
                if (OPENSSL_init_ssl(0, nullptr) != 1) _exit(3);
                context.reset();  // the last reference: the SSL_CTX is freed here
            });
            started.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
