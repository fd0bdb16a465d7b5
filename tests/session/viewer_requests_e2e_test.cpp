// What one paired viewer may ask is bounded, driven over real loopback
// connections as a hostile viewer would: a clipboard far past the limit asked
// for again and again, and a text event of millions of characters.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "session/input/text_slices.hpp"
#include "support/base/manual_main_actor.hpp"
#include "support/memory_pasteboard.hpp"
#include "support/platform/fake_display_server.hpp"
#include "support/recording_input_executor.hpp"
#include "support/wait_for.hpp"
#include "viewer_e2e_fixture.hpp"

namespace vestrel::test {
namespace {

using namespace std::chrono_literals;

class BoundedRequestsE2E : public ViewerSessionE2E {};

// The pasteboard holds its answer back, so the first request stays in flight while the other 39
// arrive. The test then connects a second viewer, lets the read go, and counts reads and replies:
// one read, forty replies.
TEST_F(BoundedRequestsE2E, AHugeClipboardAskedForFortyTimesIsReadOnceAndAnsweredWithNoText) {
    auto mainActor = std::make_shared<ManualMainActor>();
    auto pasteboard = std::make_shared<MemoryPasteboard>();
    // 30 MiB is 31,457,280 bytes. The size has to stay above the clipboard limit, or the replies
    // below would carry the text instead of an empty string.
    pasteboard->contents = std::string(30 * 1024 * 1024, 'q');
    pasteboard->holdReads = true;  // the program that owns the clipboard takes its time
    auto services = testPictureServices();
    services.mainActor = mainActor;
    services.pasteboard = pasteboard;
    auto watching = connect(services);
    ASSERT_TRUE(watching.session);
    auto& viewer = *watching.viewer;

    constexpr int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) viewer.sendControl(ControlMessage(ControlMessage::RequestClipboard{}));
    // The main actor runs only when the test drives it. This drives it until the first read has
    // begun; later requests may still be on their way over the connection.
    ASSERT_TRUE(mainActor->runUntil([&] { return pasteboard->reads == 1; }, 5s));

    // Meanwhile another viewer of the same device connects at once.
    auto second = newViewer(watching.pairing.identity);
    // This connects with the first viewer's pairing while the clipboard read is still held, so a
    // host that blocked on the read would fail here.
    auto connected = second->connectWithKeys({watching.pairing.keyID}, *watching.pairing.key);
    ASSERT_TRUE(connected) << connected.error().message;
    auto channel = channels.wait(5s);
    ASSERT_TRUE(channel);
    heldChannels.push_back(*channel);

    // Whatever the later requests put on the main actor runs now, with the first read still
    // unanswered, so a second read would show in the count.
    mainActor->runPending();
    EXPECT_EQ(pasteboard->reads, 1) << "one read in flight for the whole flood";
    EXPECT_EQ(pasteboard->answerHeld(), 1u);
    // Sharing one read must not swallow replies: a viewer that asked forty times gets forty
    // answers.
    for (int i = 0; i < kRequests; ++i) {
        auto answer = readUntil<ControlMessage::ClipboardFromMac>(viewer);
        ASSERT_TRUE(answer) << "reply " << i;
        EXPECT_EQ(answer->text, "") << "a clipboard past the limit is answered as one without text";
    }
    EXPECT_EQ(pasteboard->reads, 1);
}

// Typing that takes a moment per slice, as on a real display, recorded.
class SlowTypingExecutor final : public InputExecutor {
public:
    // Every call is forwarded here, so the order of events and the keys still down can be read
    // back from one log.
    RecordingInputExecutor recording;
    // Atomic because the test polls it while typing may still be going on.
    std::atomic<int> flushes{0};

    bool isConnected() override { return recording.isConnected(); }
    std::optional<PointerPosition> pointerPosition() override { return recording.pointerPosition(); }
    void movePointer(int x, int y) override { recording.movePointer(x, y); }
    void pressButton(unsigned button, bool down) override { recording.pressButton(button, down); }
    std::optional<KeyLocation> findKey(std::uint32_t keysym) override { return recording.findKey(keysym); }
    void pressKey(std::uint8_t keycode, bool down) override { recording.pressKey(keycode, down); }
    bool capsLockOn() override { return recording.capsLockOn(); }
    std::vector<std::uint8_t> emptyKeycodes() override { return recording.emptyKeycodes(); }
    void mapKeycode(std::uint8_t keycode, std::uint32_t keysym) override { recording.mapKeycode(keycode, keysym); }
    void sync() override { recording.sync(); }
    // The call is recorded before it is counted, so a count of three means three flushes are
    // already in the log.
    void flush() override {
        recording.flush();
        ++flushes;
        // sleeps: each slice of text takes a moment to type, so the viewer can leave mid-text
        std::this_thread::sleep_for(5ms);
    }
    bool toggleShowingDesktop() override { return recording.toggleShowingDesktop(); }
    bool switchDesktop(int step) override { return recording.switchDesktop(step); }
    bool lockScreen() override { return recording.lockScreen(); }
    bool sleepDisplay() override { return recording.sleepDisplay(); }
};

// Text goes through a real injector into the slow executor, so slicing and order are the program's
// own while no X server is needed.
class TypingE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        ViewerSessionE2E::SetUp();
        // Without this permission a session drops its viewer's input and nothing would be typed.
        flags->setCanControl(true);
        displays->active = {Monitor{7, "DP-1", 0, 0, 1280, 800, true, false}};
    }
    // Replaces just the injector factory of the test-picture services and counts its calls. The
    // factory captures the fixture, so the fixture must outlive any session that can still call
    // it.
    ViewerSession::Services typingServices() {
        auto services = testPictureServices();
        services.makeInjector = [this]() -> std::shared_ptr<SessionInjector> {
            ++injectorsMade;
            // The injector and its spare keys share one executor, which puts everything they do
            // into a single ordered log.
            return std::make_shared<InjectorOver>(std::make_shared<InputInjector>(
                executor, displays, SpareKeys::make(scheduler, [this] { return executor; })));
        };
        return services;
    }
    std::size_t count(const std::vector<std::string>& calls, const std::string& call) {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    std::shared_ptr<SlowTypingExecutor> executor = std::make_shared<SlowTypingExecutor>();
    std::shared_ptr<FakeDisplayServer> displays = std::make_shared<FakeDisplayServer>();
    std::atomic<int> injectorsMade{0};
};

TEST_F(TypingE2E, LaterInputWaitsBehindTheSlicesOfALongText) {
    auto watching = connect(typingServices());
    ASSERT_TRUE(watching.session);
    EXPECT_EQ(injectorsMade, 0) << "no input yet: no injector and no X connection for it";

    watching.viewer->sendInput(InputEvent::Text{std::string(300, 'a')});
    watching.viewer->sendInput(InputEvent::Button{MouseButton::left, true, 1});
    watching.viewer->sendInput(InputEvent::Button{MouseButton::left, false, 1});
    // The release is the last event sent, so once it is logged the text and the press should be
    // there too.
    ASSERT_TRUE(waitFor([&] { return count(executor->recording.calls(), "button 1 up") == 1; }));
    EXPECT_EQ(injectorsMade, 1);

    auto calls = executor->recording.calls();
    EXPECT_EQ(count(calls, "key 38 down"), 300u) << "every character typed";
    auto button = std::find(calls.begin(), calls.end(), "button 1 down");
    // Counts from the first button press to the end of the log: a single letter typed after the
    // click would make this 1.
    EXPECT_EQ(std::count(button, calls.end(), "key 38 down"), 0) << "the button came after the whole text";
}

TEST_F(TypingE2E, TwoMillionCharactersStopSoonAfterTheViewerLeaves) {
    auto watching = connect(typingServices());
    ASSERT_TRUE(watching.session);
    watching.viewer->sendInput(InputEvent::Text{std::string(2'000'000, 'a')});
    // Three flushes show that typing is under way, so the close below lands in the middle of the
    // text.
    ASSERT_TRUE(waitFor([&] { return executor->flushes.load() >= 3; }, 10s));

    watching.viewer->close();
    // Typing ends within a slice or two of the end: the flushes stop growing.
    int settled = -1;
    // Each try compares two counts taken 150 ms apart. With a 5 ms sleep per flush, typing that
    // went on could add up to 30 in that time, so equal counts mean it has stopped.
    ASSERT_TRUE(waitFor(
        [&] {
            const int before = executor->flushes.load();
            // sleeps: a quiet spell shows that typing has stopped
            std::this_thread::sleep_for(150ms);
            settled = executor->flushes.load();
            return settled == before;
        },
        3s));
    // The number of full slices in the longest text allowed. Ending below half of it tells an
    // early stop from typing that simply ran to its end.
    const std::size_t sliceCount = input::kMaxTextCodePoints / input::kTextSliceCodePoints;
    EXPECT_LT(settled, static_cast<int>(sliceCount / 2)) << "typing went on after the viewer left";
    // The stop may come at any point of the text, so a key pressed for the last letter must have
    // been released as well.
    EXPECT_TRUE(executor->recording.keysDown().empty()) << "nothing stays pressed";
}

}  // namespace
}  // namespace vestrel::test
