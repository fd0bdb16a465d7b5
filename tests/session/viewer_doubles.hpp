#pragma once
// Doubles for a viewer session's surroundings: a link whose bytes in flight
// the test sets and whose sent messages it reads, the agent service, a frame
// source, an encoder and an injector, each recording what was asked of it;
// plus a harness that builds a session on a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/main_actor.hpp"
#include "base/scheduler.hpp"
#include "session/viewer/viewer_session.hpp"
#include "support/base/manual_main_actor.hpp"
#include "support/base/manual_scheduler.hpp"
#include "support/inbox.hpp"
#include "support/memory_pasteboard.hpp"
#include "support/wait_for.hpp"
#include "wire/coders.hpp"

namespace vestrel::test {

class FakeLink final : public ViewerLink {
public:
    PeerInfo peerInfo;
    std::string key = "key-1";
    bool relayed = false;
    std::atomic<int64_t> inFlight{0};
    std::atomic<bool> completeSends{true};
    std::atomic<int> closes{0};
    std::atomic<int> videoFrames{0};
    std::atomic<int> audioFrames{0};
    Inbox<ControlMessage> controls;

    void setReceiver(Receiver receiver) override {
        std::lock_guard guard(lock_);
        receiver_ = std::move(receiver);
    }
    void send(Wire::Kind kind, Bytes payload, Completion completion) override {
        if (kind == Wire::Kind::control) {
            auto message = Wire::decode<ControlMessage>(payload);
            EXPECT_TRUE(message.ok()) << "the session sent a control frame that doesn't decode";
            if (message.ok()) controls.push(std::move(*message));
        } else if (kind == Wire::Kind::video) {
            ++videoFrames;
        } else if (kind == Wire::Kind::audio) {
            ++audioFrames;
        }
        if (completion && completeSends) completion(true);
    }
    void close() override {
        ++closes;
        deliver(SecureChannel::Closed{});
    }
    // Set when `Closed` is delivered, or by a test that plays a close seen
    // while earlier events are still on their way.
    std::atomic<bool> closing{false};
    bool closeSeen() const override { return closing; }
    int64_t bytesInFlight() const override { return inFlight; }
    bool isRelayed() const override { return relayed; }
    const PeerInfo& peer() const override { return peerInfo; }
    const std::string& keyID() const override { return key; }

    // As the real channel: nothing after `Closed`, and the receiver is dropped then.
    void deliver(SecureChannel::Incoming incoming, InboundTicket ticket = {}) {
        Receiver receiver;
        {
            std::lock_guard guard(lock_);
            receiver = receiver_;
            if (std::holds_alternative<SecureChannel::Closed>(incoming)) {
                receiver_ = nullptr;
                closing = true;
            }
        }
        if (receiver) receiver(std::move(incoming), std::move(ticket));
    }
    // Control messages sent so far that the test hasn't taken, in order.
    std::vector<ControlMessage> takeControls() {
        std::vector<ControlMessage> out;
        while (controls.size() > 0) out.push_back(*controls.wait());
        return out;
    }

private:
    std::mutex lock_;
    Receiver receiver_;
};

class FakeAgents final : public SessionAgents {
public:
    struct Call {
        std::string what;
        AgentHost::Viewer viewer;
    };
    std::mutex lock;
    std::vector<Call> calls;
    std::vector<Uuid> forgotten;

    void listen(AgentHost::Viewer viewer) override { record("listen", std::move(viewer)); }
    void run(AgentRunRequest, AgentHost::Viewer viewer) override { record("run", std::move(viewer)); }
    void attach(AgentAttach, AgentHost::Viewer viewer) override { record("attach", std::move(viewer)); }
    void stop(Uuid, AgentHost::Viewer viewer) override { record("stop", std::move(viewer)); }
    void forget(Uuid session) override {
        std::lock_guard guard(lock);
        forgotten.push_back(session);
    }

private:
    void record(std::string what, AgentHost::Viewer viewer) {
        std::lock_guard guard(lock);
        calls.push_back({std::move(what), std::move(viewer)});
    }
};

// A source whose start and stop complete at once, on the caller's thread.
// Each source reports its own completed starts and stops, so a test waits for
// the event of the source it means, whatever order the threads ran in.
class FakeSource final : public FrameSource {
public:
    std::optional<Error> startFailure;
    FrameRef snapshotImage;
    std::atomic<int> snapshots{0};
    // What streamedDisplay() answers once started (none: the display asked for).
    std::optional<uint32_t> fallbackDisplay;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::optional<DisplayInfo> startedDisplay;
    int64_t startedWidth = 0, startedHeight = 0, startedRate = 0;
    bool startedAudio = false;
    Inbox<int> startsDone;  // pushed once start's completion has returned
    Inbox<int> stopsDone;   // pushed once stop's completion has returned

    void start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond, bool audio,
               StartCompletion done) override {
        startedDisplay = display;
        startedWidth = width;
        startedHeight = height;
        startedRate = framesPerSecond;
        startedAudio = audio;
        ++starts;
        if (startFailure) {
            done(*startFailure);
        } else {
            started_ = true;
            done({});
        }
        // After done, so what done sent or queued is there by then.
        startsDone.push(1);
    }
    void stop(StopCompletion done) override {
        ++stops;
        started_ = false;
        done();
        stopsDone.push(0);
    }
    void snapshot(const DisplayInfo& display, int64_t, SnapshotCompletion done) override {
        snapshotDisplay = display;
        ++snapshots;
        done(snapshotImage);
    }
    std::optional<uint32_t> streamedDisplay() override {
        if (!started_) return std::nullopt;
        return fallbackDisplay;
    }
    void emit(FrameRef frame, int64_t micros) {
        if (onFrame) onFrame(std::move(frame), micros);
    }
    // Waits until start (or stop) has completed; false after the timeout.
    bool waitStarted() { return startsDone.wait().has_value(); }
    bool waitStopped() { return stopsDone.wait().has_value(); }
    std::optional<DisplayInfo> snapshotDisplay;

private:
    std::atomic<bool> started_{false};
};

// The real test picture, reporting when it has stopped.
class ObservedDemoSource final : public DemoSource {
public:
    ObservedDemoSource(std::string macName, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Inbox<int>> stops,
                       std::atomic<int>& starts)
        : DemoSource(std::move(macName), std::move(scheduler)), stops_(std::move(stops)), starts_(starts) {}
    void start(const DisplayInfo& display, int64_t width, int64_t height, int64_t framesPerSecond, bool audio,
               StartCompletion done) override {
        ++starts_;
        DemoSource::start(display, width, height, framesPerSecond, audio, std::move(done));
    }
    void stop(StopCompletion done) override {
        DemoSource::stop([done = std::move(done), stops = stops_] {
            if (done) done();
            stops->push(0);
        });
    }

private:
    std::shared_ptr<Inbox<int>> stops_;
    std::atomic<int>& starts_;
};

struct EncoderLog {
    std::mutex lock;
    std::vector<int64_t> encodedTimes;
    std::vector<int64_t> bitrates;
    int keyFrames = 0;
    std::optional<EncoderSettings> settings;
    int encodedCount() {
        std::lock_guard guard(lock);
        return static_cast<int>(encodedTimes.size());
    }
};

class FakeEncoder final : public SessionEncoder {
public:
    explicit FakeEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
    void encode(FrameRef, int64_t micros) override {
        std::lock_guard guard(log_->lock);
        log_->encodedTimes.push_back(micros);
    }
    void requestKeyFrame() override {
        std::lock_guard guard(log_->lock);
        ++log_->keyFrames;
    }
    void setBitrate(int64_t bits) override {
        std::lock_guard guard(log_->lock);
        log_->bitrates.push_back(bits);
    }

private:
    std::shared_ptr<EncoderLog> log_;
};

class FakeInjector final : public SessionInjector {
public:
    std::atomic<int> handled{0};
    std::atomic<int> releases{0};
    std::atomic<uint32_t> display{0};
    // Runs inside handle (typing that takes a while); set before input arrives.
    std::function<void(const InputEvent&)> whileHandling;
    // What handle hands back as not typed yet (all spare keys held); set before input arrives.
    std::function<std::optional<DeferredInput>(const InputEvent&)> deferring;

    std::optional<DeferredInput> handle(const InputEvent& event) override {
        if (whileHandling) whileHandling(event);
        std::lock_guard guard(lock_);
        events_.push_back(event);
        ++handled;
        return deferring ? deferring(event) : std::nullopt;
    }
    void setDisplay(uint32_t id) override { display = id; }
    void releaseAll() override { ++releases; }
    std::vector<InputEvent> events() {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::vector<InputEvent> events_;
};

inline DisplayInfo testDisplay(uint32_t id, int64_t width, int64_t height, bool isMain) {
    DisplayInfo display;
    display.id = id;
    display.name = "Display " + std::to_string(id);
    display.pixelWidth = width;
    display.pixelHeight = height;
    display.pointWidth = static_cast<double>(width);
    display.pointHeight = static_cast<double>(height);
    display.isMain = isMain;
    return display;
}

inline FrameRef testFrame() { return FrameRef(vestrel::Frame::make(PixelFormat::bgra, 64, 64)); }

// A session over the doubles, on a manual clock and main actor.
struct SessionHarness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualMainActor> mainActor = std::make_shared<ManualMainActor>();
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    std::shared_ptr<FakeAgents> agents = std::make_shared<FakeAgents>();
    std::shared_ptr<HostFlags> flags = std::make_shared<HostFlags>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
    std::shared_ptr<EncoderLog> encoderLog = std::make_shared<EncoderLog>();
    std::shared_ptr<Inbox<int>> demoStops = std::make_shared<Inbox<int>>();
    std::atomic<int> demoStarts{0};  // test pictures started (the harness's makeTestPicture)
    std::mutex lock;
    std::vector<DisplayInfo> displays{testDisplay(1, 2880, 1800, true), testDisplay(2, 1920, 1080, false)};
    std::vector<std::shared_ptr<FakeSource>> sources;
    std::optional<Error> nextStartFailure;
    std::optional<uint32_t> nextFallback;  // the next source shows this display instead
    std::optional<std::string> encoderFailure;
    bool onConsole = true;
    bool snapshotImages = true;
    std::atomic<int> wakes{0};
    std::atomic<int> changes{0};
    std::atomic<int> made{0};  // injectors made
    std::atomic<int> statusReads{0};  // status snapshots taken (one per peek answered)
    Inbox<Uuid> ends;
    std::shared_ptr<ViewerSession> session;

    SessionHarness() {
        link->peerInfo.name = "Test iPad";
        ViewerSession::Services services;
        services.scheduler = scheduler;
        services.mainActor = mainActor;
        services.pasteboard = pasteboard;
        services.activeDisplays = [this] {
            std::lock_guard guard(lock);
            return displays;
        };
        services.isOnConsole = [this] { return onConsole; };
        services.wakeDisplay = [this] { ++wakes; };
        // Answered later on the main actor, as a status component's snapshot comes from elsewhere.
        services.macStatus = [this](std::function<void(const MacStatus&)> use) {
            mainActor->post([this, use = std::move(use)] {
                ++statusReads;
                MacStatus status;
                status.frontApp = "Terminal";
                use(status);
            });
        };
        services.makeInjector = [this] {
            ++made;
            return injector;
        };
        services.makeScreenSource = [this]() -> std::shared_ptr<FrameSource> { return newSource(); };
        services.makeTestPicture = [this](const std::string& macName) -> std::shared_ptr<DemoSource> {
            return std::make_shared<ObservedDemoSource>(macName, scheduler, demoStops, demoStarts);
        };
        services.makeEncoder = [this](const EncoderSettings& settings) -> EncoderOrFailure {
            if (encoderFailure) return *encoderFailure;
            encoderLog->settings = settings;
            return std::unique_ptr<SessionEncoder>(std::make_unique<FakeEncoder>(encoderLog));
        };
        session = ViewerSession::make(link, flags, "Studio", agents, services);
        session->onChange = [this] { ++changes; };
        session->onEnd = [this](Uuid id) { ends.push(id); };
    }
    ~SessionHarness() {
        if (!session) return;
        link->close();
        flush();
        // Stops run in the background; a test picture's must be done before the process may end.
        for (int stopped = 0; stopped < demoStarts;) {
            if (!demoStops->wait()) {
                ADD_FAILURE() << "a test picture was never stopped";
                break;
            }
            ++stopped;
        }
    }

    std::shared_ptr<FakeSource> newSource() {
        auto source = std::make_shared<FakeSource>();
        std::lock_guard guard(lock);
        source->startFailure = std::exchange(nextStartFailure, std::nullopt);
        source->fallbackDisplay = std::exchange(nextFallback, std::nullopt);
        if (snapshotImages) source->snapshotImage = testFrame();
        sources.push_back(source);
        return source;
    }
    std::shared_ptr<FakeSource> source(size_t index) {
        std::lock_guard guard(lock);
        return index < sources.size() ? sources[index] : nullptr;
    }
    size_t sourceCount() {
        std::lock_guard guard(lock);
        return sources.size();
    }
    // Pictures taken for peeks, by every source.
    int snapshotCount() {
        std::lock_guard guard(lock);
        int count = 0;
        for (const auto& source : sources) count += source->snapshots;
        return count;
    }

    void start() {
        session->start(HostInfo{});
        flush();
    }
    // Waits until the session's pipeline has done everything queued so far.
    void flush() { session->pipeline().sync([] {}); }
    // Runs the main actor until `count` status snapshots were taken in all
    // (one per peek answered), then lets the pipeline send the answers.
    bool answerPeeks(int count) {
        const bool taken = mainActor->runUntil([&] { return statusReads >= count; }, std::chrono::seconds(30));
        flush();
        return taken;
    }
    void control(ControlMessage message) {
        link->deliver(std::move(message));
        flush();
    }
    std::shared_ptr<FakeSource> newestSource() {
        std::lock_guard guard(lock);
        return sources.empty() ? nullptr : sources.back();
    }
    // Starts a stream and waits until its source's start has completed (the
    // new source starts after the old one has stopped).
    void startStream(StreamRequest request) {
        const size_t before = sourceCount();
        control(std::move(request));
        ASSERT_GT(sourceCount(), before) << "the stream made no source";
        ASSERT_TRUE(newestSource()->waitStarted()) << "the stream's source never started";
        flush();
    }
    // Sends a stream request while a stream runs: the running source stops
    // first, then the request is carried out (a new source waits for that
    // one's start too).
    void replaceStream(ControlMessage message) {
        auto running = newestSource();
        ASSERT_TRUE(running) << "no stream runs";
        const size_t before = sourceCount();
        control(std::move(message));
        ASSERT_TRUE(running->waitStopped()) << "the running source never stopped";
        ASSERT_TRUE(settleStream()) << "the session never heard the stop";
        if (sourceCount() == before) return;
        ASSERT_TRUE(newestSource()->waitStarted()) << "the new source never started";
        flush();
    }
    // Waits until the session has heard how its sources' starts and stops
    // ended (a stop is heard only after the source's own completion returned).
    bool settleStream() {
        return test::waitFor([&] {
            bool busy = true;
            session->pipeline().sync([&] { busy = session->streamBusy(); });
            return !busy;
        }, std::chrono::seconds(30));
    }
    template <class T>
    std::vector<T> sent() {
        std::vector<T> out;
        for (auto& message : link->takeControls()) {
            if (auto* value = message.as<T>()) out.push_back(*value);
        }
        return out;
    }
};

inline StreamRequest streamRequest(int64_t maxWidth = 1440, int64_t maxHeight = 900, int64_t fps = 60,
                                   StreamQuality quality = StreamQuality::automatic) {
    StreamRequest request;
    request.maxWidth = maxWidth;
    request.maxHeight = maxHeight;
    request.framesPerSecond = fps;
    request.quality = quality;
    return request;
}

}  // namespace vestrel::test
