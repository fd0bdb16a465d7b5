/*
 * Connects the client to a test relay over loopback, plain or with TLS, and checks what it reports
 * from the opening to the end of a connection. A client is tied to a serial queue, where its sends
 * are made, while the test thread waits for events that the handler stored under a lock. A test
 * awaits Open, then sends a first message, and only then expects the relay to know the connection.
 * An orderly end by the peer is reported as Ended and everything else that breaks the connection
 * as Failed, whose description later sends report too.
 */
#include "platform/websocket_client.hpp"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app/log_capture.hpp"
#include "support/test_relay.hpp"
#include "support/wait_for.hpp"

using namespace std::chrono_literals;
using vestrel::SerialQueue;
using vestrel::WebSocketClient;
using vestrel::WebSocketEndpoint;
using vestrel::WebSocketEvent;
using vestrel::WebSocketOptions;
using vestrel::testing::TestCertificates;
using vestrel::testing::TestRelay;
using vestrel::testing::TestRelayOptions;

namespace {

// Collects a client's events for the test thread to wait on.
class Recorder {
public:
    // The lock is needed because the client adds events while the test thread searches or counts
    // them.
    WebSocketClient::Handler handler() {
        return [this](WebSocketEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            changed_.notify_all();
        };
    }
    // Gives the first event of type T since the recorder was made, or nothing once the timeout
    // passes. Events are never removed, so one that came before the call is found at once, and
    // asking again for the same type gives the same event, not the next. A timeout of 0 ms only
    // looks at what has already arrived.
    template <class T>
    std::optional<T> waitFor(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        std::optional<T> found;
        // The condition is tested once before any waiting, which is why early events count, and
        // again after each wake-up, so a wake-up for an event of another type just goes back to
        // waiting.
        changed_.wait_for(lock, timeout, [&] {
            for (auto& event : events_) {
                if (auto* value = std::get_if<T>(&event.value)) {
                    // Copied while the lock is held, since a later push_back may move the stored
                    // events and leave a pointer dangling.
                    found = *value;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WebSocketEvent> events_;
};

// With TLS the host is also the name the certificate is checked against, so it has to be the one
// the test certificate carries. The plain case has no such check and uses the address directly.
WebSocketEndpoint hostEndpoint(const TestRelay& relay, bool tls) {
    return WebSocketEndpoint{tls, tls ? "localhost" : "127.0.0.1", std::to_string(relay.port()), "/v1/host/room1"};
}

// The stream is a temporary, so the text is flushed and the file closed before the path is
// returned to be read by a client. The process id keeps test processes that run side by side from
// sharing a file.
std::string writeTemp(const std::string& text) {
    std::string path = ::testing::TempDir() + "/authority-" + std::to_string(::getpid()) + ".pem";
    std::ofstream(path) << text;
    return path;
}

}  // namespace

TEST(WebSocketClient, SendsHelloWithOrWithoutAuthorizationAndReceivesText) {
    for (bool withKey : {true, false}) {
        TestRelay relay;
        SerialQueue queue("app.quintar.test-ws");
        WebSocketOptions options;
        if (withKey) options.authorization = "Bearer sekrit";
        auto client = WebSocketClient::create(queue, hostEndpoint(relay, false), options);
        Recorder recorder;
        client->start(recorder.handler());
        ASSERT_TRUE(recorder.waitFor<WebSocketEvent::Open>());
        // The job captures its own copy of the client handle and so doesn't depend on the local
        // variable. A null callback means that nobody is told how the send went.
        queue.async([client] { client->sendText(R"({"v":1,"role":"host"})", nullptr); });
        auto host = relay.waitForHost(1, 5s);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->target, "/v1/host/room1");
        EXPECT_EQ(host->hello["role"], "host");
        if (withKey) {
            EXPECT_EQ(host->authorization, "Bearer sekrit");
        } else {
            // Without the option the header has to be missing altogether; an empty one would still
            // count as a value here.
            EXPECT_FALSE(host->authorization);
        }
        relay.sendToHost({{"type", "registered"}});
        auto text = recorder.waitFor<WebSocketEvent::Text>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text, R"({"type":"registered"})");
        client->cancel();
    }
}

TEST(WebSocketClient, ReportsHowThePeerEnded) {
    // Both ways of ending must arrive as Ended. Only the flag tells a peer that sent a WebSocket
    // close message from one that just ended the connection.
    for (bool closeMessage : {true, false}) {
        TestRelay relay;
        SerialQueue queue("app.quintar.test-ws");
        auto client = WebSocketClient::create(queue, hostEndpoint(relay, false), {});
        Recorder recorder;
        client->start(recorder.handler());
        ASSERT_TRUE(recorder.waitFor<WebSocketEvent::Open>());
        queue.async([client] { client->sendText("{}", nullptr); });
        ASSERT_TRUE(relay.waitForHost(1, 5s));
        relay.closeHost(closeMessage);
        auto ended = recorder.waitFor<WebSocketEvent::Ended>();
        ASSERT_TRUE(ended) << "close message: " << closeMessage;
        EXPECT_EQ(ended->closeMessage, closeMessage);
        // After the end, a send fails at once.
        std::promise<bool> sent;
        // The callback gets no text on success, so the promise holds true for sent and false for
        // failed. Capturing by reference works because get() below keeps this scope alive until
        // the callback has set the value.
        queue.async([&] { client->sendText("late", [&](const std::optional<std::string>& failure) { sent.set_value(!failure); }); });
        EXPECT_FALSE(sent.get_future().get());
    }
}

TEST(WebSocketClient, AResetConnectionFailsWithItsDescriptionAndSoDoLaterSends) {
    TestRelay relay;
    SerialQueue queue("app.quintar.test-ws");
    auto client = WebSocketClient::create(queue, hostEndpoint(relay, false), {});
    Recorder recorder;
    client->start(recorder.handler());
    ASSERT_TRUE(recorder.waitFor<WebSocketEvent::Open>());
    queue.async([client] { client->sendText("{}", nullptr); });
    ASSERT_TRUE(relay.waitForHost(1, 5s));
    relay.resetHost();
    auto failed = recorder.waitFor<WebSocketEvent::Failed>();
    ASSERT_TRUE(failed) << "a reset must not read as an orderly end";
    // This is the system's own text for ECONNRESET, passed on unchanged.
    EXPECT_EQ(failed->description, "Connection reset by peer");
    // With 0 ms this checks only the events recorded so far: the reset must not have been reported
    // as an end before it was reported as a failure.
    EXPECT_FALSE(recorder.waitFor<WebSocketEvent::Ended>(0ms));
    std::promise<std::optional<std::string>> sent;
    queue.async([&] { client->sendText("late", [&](const std::optional<std::string>& failure) { sent.set_value(failure); }); });
    // A send after the failure gives the original reason, not a general "not connected", so a
    // caller that only looks at its sends still learns what happened.
    EXPECT_EQ(sent.get_future().get(), "Connection reset by peer");
}

TEST(WebSocketClient, VerifiesTheRelayCertificateAgainstTrustedAuthoritiesOnly) {
    auto certificates = TestCertificates::make();
    // Given a certificate and its key, the relay speaks TLS, which the endpoints below match by
    // passing true.
    TestRelay relay(TestRelayOptions{certificates.serverCertificatePem, certificates.serverKeyPem});
    SerialQueue queue("app.quintar.test-ws");

    // Without the test authority the chain can't be verified.
    auto untrusted = WebSocketClient::create(queue, hostEndpoint(relay, true), {});
    Recorder refused;
    untrusted->start(refused.handler());
    auto failure = refused.waitFor<WebSocketEvent::Failed>();
    ASSERT_TRUE(failure);
    // Checking the text as well as the event makes sure that the refusal came from the certificate
    // and not from a connection that never got that far.
    EXPECT_NE(failure->description.find("certificate verify failed"), std::string::npos) << failure->description;

    // Trusted explicitly, the same relay is reached.
    WebSocketOptions options;
    // The option takes the path of a PEM file, not the PEM text, so the authority has to be on
    // disk before the client is created.
    options.extraTrustedAuthorities = writeTemp(certificates.authorityPem);
    auto trusted = WebSocketClient::create(queue, hostEndpoint(relay, true), options);
    Recorder accepted;
    trusted->start(accepted.handler());
    EXPECT_TRUE(accepted.waitFor<WebSocketEvent::Open>());

    // A certificate for another name is refused even from a trusted authority.
    auto wrongName = hostEndpoint(relay, true);
    wrongName.host = "127.0.0.2";
    auto misnamed = WebSocketClient::create(queue, wrongName, options);
    Recorder misnamedEvents;
    misnamed->start(misnamedEvents.handler());
    EXPECT_TRUE(misnamedEvents.waitFor<WebSocketEvent::Failed>());
    trusted->cancel();
    // Removed last because the trusted and the misnamed client both name this file in their
    // options.
    std::remove(options.extraTrustedAuthorities->c_str());
}

TEST(WebSocketClient, FailsWhenNothingListensAndReportsNothingAfterCancel) {
    SerialQueue queue("app.quintar.test-ws");
    std::uint16_t freePort;
    {
        // This relay lives only long enough to yield a port number. It is gone at the end of the
        // block, so the connection attempt below should find nobody listening there.
        TestRelay relay;
        freePort = relay.port();
    }
    auto client = WebSocketClient::create(queue, {false, "127.0.0.1", std::to_string(freePort), "/v1/host/r"}, {});
    Recorder recorder;
    client->start(recorder.handler());
    EXPECT_TRUE(recorder.waitFor<WebSocketEvent::Failed>());

    TestRelay relay;
    auto cancelled = WebSocketClient::create(queue, hostEndpoint(relay, false), {});
    Recorder quiet;
    // start and cancel both post to the queue, in call order. The queue is
    // held meanwhile, so the cancel runs right after the start, before the
    // socket can report anything (a loopback relay may answer at once).
    std::promise<void> held;
    std::promise<void> release;
    queue.async([&] {
        held.set_value();
        release.get_future().wait();
    });
    // Waiting here makes sure the queue is already inside the blocking job. Otherwise the test
    // would not know that the start and the cancel are both lined up behind it.
    held.get_future().wait();
    cancelled->start(quiet.handler());
    cancelled->cancel();
    release.set_value();
    // Once this job ran the cancel has too, and nothing the socket does later is reported.
    queue.sync([] {});
    // Zero rules out an end or a failure too: cancelling is not itself reported to the handler.
    EXPECT_EQ(quiet.count(), 0u);
}

// Binary messages reach the handler whole and in order, whether they arrive in
// one WebSocket frame or many, however large (up to the limit, past which the
// connection fails). The bytes are lent for the call: the handler copies them.
TEST(WebSocketClient, BinaryMessagesArriveWholeAtAnySizeUpToTheLimit) {
    constexpr std::size_t limit = 3 * 1024 * 1024;
    // 70,000 is past the 65,535 bytes that a frame's 16-bit length can express, and 2 MiB stays
    // under the 3 MiB limit. The 10 bytes come after the largest message to show that nothing of
    // it is left over in the next one.
    const std::size_t sizes[] = {1, 70'000, 300'000, 2 * 1024 * 1024, 10};
    // Zero leaves a message in one frame. With 4096 bytes to a frame, the 70,000-byte message
    // takes 18 frames and the 2 MiB one 512.
    for (std::size_t frameBytes : {std::size_t{0}, std::size_t{4096}}) {
        TestRelay relay;
        relay.setChunking({.frameBytes = frameBytes});
        SerialQueue queue("app.quintar.test-ws");
        WebSocketOptions options;
        options.maxMessageSize = limit;
        auto client = WebSocketClient::create(
            queue, {false, "127.0.0.1", std::to_string(relay.port()), "/v1/session/room1/S1"}, options);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::vector<std::uint8_t>> received;
        std::optional<std::string> failure;
        // The handler and the test thread share the received messages and the failure, so both are
        // touched only under the mutex. The first message to the relay is sent from within the
        // Open event, without posting a job for it.
        client->start([&](WebSocketEvent event) {
            std::lock_guard lock(mutex);
            if (auto* binary = std::get_if<WebSocketEvent::Binary>(&event.value)) {
                received.emplace_back(binary->bytes.begin(), binary->bytes.end());
            } else if (auto* failed = std::get_if<WebSocketEvent::Failed>(&event.value)) {
                failure = failed->description;
            } else if (std::holds_alternative<WebSocketEvent::Open>(event.value)) {
                client->sendText(R"({"v":1,"role":"session"})", nullptr);
            }
            changed.notify_all();
        });
        ASSERT_TRUE(relay.knock("S1", 10s, false));

        std::vector<std::vector<std::uint8_t>> sent;
        for (std::size_t size : sizes) {
            std::vector<std::uint8_t> bytes(size);
            // The pattern repeats only every 256 bytes, so a single lost or doubled byte shifts
            // all that follow and shows up in the comparison. Adding the size gives the messages
            // different starts: the 10-byte one begins 10, 17, 24, the 1-byte one is just 1.
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
            relay.sendBinaryToSession("S1", bytes);
            sent.push_back(std::move(bytes));
        }
        // One byte over the limit, and also the end marker: messages arrive in order, so once this
        // one has failed the connection, the five before it must have been delivered and can be
        // counted without a further wait.
        relay.sendBinaryToSession("S1", std::vector<std::uint8_t>(limit + 1, 0x42));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return failure.has_value(); })) << "frames of " << frameBytes;
        ASSERT_EQ(received.size(), sent.size()) << "frames of " << frameBytes;
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(received[i] == sent[i]) << "message " << i;
        // The handler takes the same mutex, so it is released before the cancel to let a call that
        // is still under way finish.
        lock.unlock();
        client->cancel();
    }
}

// The socket pings while nothing arrives, and a peer that answers them is
// kept however long it has nothing to say. A peer that stops answering (the
// relay paused: its connection open, nothing read or answered) fails the
// socket as silent within the idle time, whether the socket sits idle or a
// stream of writes is stuck behind the full connection; the sends report the
// same description, and the log says so once.
TEST(WebSocketClient, KeepsAPeerThatAnswersPingsAndFailsAsSilentWhenItStops) {
    constexpr auto idle = 400ms;
    // The number in this text is the idle time set above, in milliseconds, and it appears again in
    // the log check at the end. Changing one means changing all three.
    const std::string description = "The relay answered nothing, not even a ping, within 400 ms";
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "writes stuck" : "idle");
        vestrel::test::LogCapture log;
        TestRelay relay;
        SerialQueue queue("app.quintar.test-ws");
        WebSocketOptions options;
        options.idleTimeout = idle;
        auto client = WebSocketClient::create(queue, hostEndpoint(relay, false), options);
        Recorder recorder;
        client->start(recorder.handler());
        ASSERT_TRUE(recorder.waitFor<WebSocketEvent::Open>());
        queue.async([client] { client->sendText("{}", nullptr); });
        ASSERT_TRUE(relay.waitForHost(1, 5s));

        // Four pings are two whole idle times with nothing but their answers.
        ASSERT_TRUE(vestrel::test::waitFor([&] { return relay.pingsReceived() >= 4; }, 10s));
        // Looks only at what has arrived by now. It has to come before the pause, after which a
        // failure is what the test wants.
        EXPECT_FALSE(recorder.waitFor<WebSocketEvent::Failed>(0ms)) << "a peer that answers pings was given up";

        relay.pause();
        std::mutex mutex;
        std::vector<std::optional<std::string>> completions;
        if (streaming) {
            // More than the kernel's buffers hold on loopback, so writes wait.
            queue.async([&] {
                // 32 messages of 1 MiB each, all handed over in one job, so none waits for the one
                // before it to be written.
                for (int i = 0; i < 32; ++i) {
                    client->sendBinary(std::vector<std::uint8_t>(1 << 20, 0x5a), [&](const std::optional<std::string>& failure) {
                        std::lock_guard lock(mutex);
                        completions.push_back(failure);
                    });
                }
            });
        }
        auto failed = recorder.waitFor<WebSocketEvent::Failed>(10s);
        ASSERT_TRUE(failed);
        // The flag lets a caller tell a silent peer from other failures without reading the
        // description.
        EXPECT_TRUE(failed->silent);
        EXPECT_EQ(failed->description, description);
        EXPECT_FALSE(recorder.waitFor<WebSocketEvent::Ended>(0ms));

        std::promise<std::optional<std::string>> late;
        queue.async([&] { client->sendText("late", [&](const std::optional<std::string>& failure) { late.set_value(failure); }); });
        EXPECT_EQ(late.get_future().get(), description);
        if (streaming) {
            // Waits until the jobs already on the queue have run, so that the completions are not
            // counted while some are still due.
            queue.sync([] {});
            std::lock_guard lock(mutex);
            ASSERT_EQ(completions.size(), 32u);
            EXPECT_TRUE(completions.back()) << "the last of 32 MiB was written into a paused relay";
            // The first sends may have fitted into the kernel's buffers and succeeded, which
            // leaves no text. value_or lets those pass, so only a failure with a different
            // description is caught here.
            for (const auto& failure : completions) EXPECT_EQ(failure.value_or(description), description);
        }
        // One line is expected in both rounds, even when up to 32 stuck sends and a late one fail
        // for the same reason.
        EXPECT_EQ(log.count("answered nothing, not even a ping, within 400 ms; that connection is closed"), 1);
        relay.resume();
    }
}
