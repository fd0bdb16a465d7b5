// A viewer session's input over doubles: a long text typed in slices with
// later input waiting behind it, the text's limit,
// every event carried out while the channel is open, what still happens once
// its close is seen, and typing that stops when the session ends.

#include <gtest/gtest.h>

#include <future>

#include "session/input/text_slices.hpp"
#include "support/wait_for.hpp"
#include "viewer_doubles.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;

std::string typedText(const std::vector<InputEvent>& events, std::size_t* slices = nullptr) {
    std::string text;
    for (const auto& event : events) {
        if (const auto* piece = event.as<InputEvent::Text>()) {
            text += piece->text;
            if (slices) ++*slices;
        }
    }
    return text;
}

TEST(TextSlices, CutOnCodePointsAndBoundedInAll) {
    struct Case {
        std::string text;
        std::size_t max;
        std::size_t perSlice;
        std::vector<std::string> slices;
        bool cut;
    };
    const Case cases[] = {
        {"", 10, 3, {}, false},
        {"abcdefg", 10, 3, {"abc", "def", "g"}, false},
        {"abcdefg", 4, 3, {"abc", "d"}, true},
        // Two- and four-byte characters stay whole.
        {"\u00e9\u00e9\u00e9\U0001F600\U0001F600", 10, 2, {"\u00e9\u00e9", "\u00e9\U0001F600", "\U0001F600"}, false},
        {"\U0001F600\U0001F600\U0001F600", 2, 5, {"\U0001F600\U0001F600"}, true},
    };
    for (const auto& c : cases) {
        auto sliced = input::sliceText(c.text, c.max, c.perSlice);
        EXPECT_EQ(sliced.slices, c.slices) << c.text;
        EXPECT_EQ(sliced.cut, c.cut) << c.text;
    }
}

TEST(ViewerSessionInput, ALongTextIsTypedInSlicesAndLaterInputWaitsBehindIt) {
    SessionHarness h;
    h.flags->setCanControl(true);
    h.start();
    const std::string text(input::kTextSliceCodePoints * 4 + 10, 'a');
    h.link->deliver(InputEvent(InputEvent::Text{text}));
    h.link->deliver(InputEvent(InputEvent::Button{MouseButton::left, true, 1}));
    h.link->deliver(InputEvent(InputEvent::Text{"z"}));
    ASSERT_TRUE(test::waitFor([&] { return h.injector->handled.load() == 7; }));

    auto events = h.injector->events();
    std::size_t slices = 0;
    EXPECT_EQ(typedText(std::vector<InputEvent>(events.begin(), events.begin() + 5), &slices), text);
    EXPECT_EQ(slices, 5u);
    EXPECT_TRUE(events[5].is<InputEvent::Button>()) << "the button waited for the whole text";
    EXPECT_EQ(typedText(std::vector<InputEvent>{events[6]}), "z");
}

TEST(ViewerSessionInput, ATextPastTheLimitIsCut) {
    SessionHarness h;
    h.flags->setCanControl(true);
    h.start();
    h.link->deliver(InputEvent(InputEvent::Text{std::string(input::kMaxTextCodePoints + 5000, 'b') + "END"}));
    h.link->deliver(InputEvent(InputEvent::Text{"after"}));
    ASSERT_TRUE(test::waitFor([&] {
        auto events = h.injector->events();
        return !events.empty() && typedText(std::vector<InputEvent>{events.back()}) == "after";
    }));
    auto events = h.injector->events();
    events.pop_back();
    EXPECT_EQ(typedText(events), std::string(input::kMaxTextCodePoints, 'b'));
}

TEST(ViewerSessionInput, EveryEventWaitingBehindATextIsTypedInOrderAndCountsUntilThen) {
    SessionHarness h;
    h.flags->setCanControl(true);
    std::promise<void> sliceMayFinish;
    std::shared_future<void> finish = sliceMayFinish.get_future().share();
    std::atomic<int> started{0};
    h.injector->whileHandling = [&](const InputEvent&) {
        if (++started == 1) finish.wait();
    };
    h.start();
    // Each event comes with its frame's ticket, as the channel hands them on.
    auto budget = InboundBudget::make();
    h.link->deliver(InputEvent(InputEvent::Text{std::string(input::kTextSliceCodePoints * 2, 'a')}),
                    budget->charge(1000));
    ASSERT_TRUE(test::waitFor([&] { return started.load() == 1; }));
    constexpr int sent = 3000;
    for (int i = 0; i < sent; ++i) {
        h.link->deliver(InputEvent(InputEvent::Key{static_cast<uint16_t>(i), true, 0, false}), budget->charge(40));
    }
    h.flush();
    EXPECT_EQ(budget->charged(), 1000 + sent * 40) << "what waits behind the slice in hand still counts";
    sliceMayFinish.set_value();
    ASSERT_TRUE(test::waitFor([&] { return h.injector->handled.load() == 2 + sent; }));
    EXPECT_TRUE(test::waitFor([&] { return budget->charged() == 0; })) << "every ticket is let go once typed";

    std::vector<uint16_t> keys;
    for (const auto& event : h.injector->events()) {
        if (const auto* key = event.as<InputEvent::Key>()) keys.push_back(key->code);
    }
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(sent)) << "nothing is dropped or merged";
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], i) << "in the order they came";
}

// A close is seen before the events read ahead of it have all been carried
// out: from then on only agent runs and stops and the clipboard text still
// happen, then the end lets go of what is held and forgets the agents.
TEST(ViewerSessionInput, OnceTheCloseIsSeenOnlyAgentRequestsAndTheClipboardTextAreCarriedOut) {
    SessionHarness h;
    h.flags->setCanControl(true);
    h.start();
    h.link->deliver(InputEvent(InputEvent::Key{4, true, 0, false}));
    h.flush();
    ASSERT_EQ(h.injector->handled, 1);
    h.link->takeControls();

    h.link->closing = true;
    auto budget = InboundBudget::make();
    h.link->deliver(InputEvent(InputEvent::PointerAbsolute{0.5, 0.5}), budget->charge(30));
    h.link->deliver(InputEvent(InputEvent::Text{"late"}), budget->charge(30));
    for (ControlMessage message :
         {ControlMessage(test::streamRequest()), ControlMessage(ControlMessage::Ping{7}),
          ControlMessage(ControlMessage::RequestClipboard{}), ControlMessage(ControlMessage::Peek{200}),
          ControlMessage(ControlMessage::AgentList{}), ControlMessage(AgentRunRequest{}),
          ControlMessage(ControlMessage::AgentStop{Uuid::random()}), ControlMessage(ControlMessage::ClipboardToMac{"first"}),
          ControlMessage(ControlMessage::ClipboardToMac{"kept"})}) {
        h.link->deliver(std::move(message), budget->charge(100));
    }
    h.flush();
    EXPECT_EQ(h.injector->handled, 1) << "no input after the close";
    EXPECT_EQ(h.sourceCount(), 0u) << "no stream after the close";
    EXPECT_TRUE(h.link->takeControls().empty()) << "no pong, clipboard or peek answers";
    {
        std::lock_guard guard(h.agents->lock);
        ASSERT_EQ(h.agents->calls.size(), 2u);
        EXPECT_EQ(h.agents->calls[0].what, "run");
        EXPECT_EQ(h.agents->calls[1].what, "stop");
        EXPECT_TRUE(h.agents->forgotten.empty()) << "the runs go first, the end after";
    }
    // One clipboard write waits, the newest.
    h.mainActor->runUntil([&] { return h.pasteboard->writes > 0; }, 5s);
    EXPECT_EQ(h.pasteboard->writes, 1);
    EXPECT_EQ(h.pasteboard->contents, "kept");
    EXPECT_EQ(budget->charged(), 0) << "nothing the viewer sent is held any more";

    h.link->deliver(SecureChannel::Closed{});
    ASSERT_TRUE(h.ends.wait(1s));
    EXPECT_EQ(h.injector->releases, 1) << "the key held before the close is let go, once";
    std::lock_guard guard(h.agents->lock);
    EXPECT_EQ(h.agents->forgotten.size(), 1u);
}

TEST(ViewerSessionInput, TypingStopsWhenTheSessionEndsAndLetsGoAfterTheLastSlice) {
    SessionHarness h;
    h.flags->setCanControl(true);
    std::promise<void> sliceMayFinish;
    std::shared_future<void> finish = sliceMayFinish.get_future().share();
    std::atomic<int> slicesStarted{0};
    h.injector->whileHandling = [&](const InputEvent&) {
        if (++slicesStarted == 1) finish.wait();
    };
    h.start();
    h.link->deliver(InputEvent(InputEvent::Text{std::string(2'000'000, 'c')}));
    h.link->deliver(InputEvent(InputEvent::Key{0, true, 0, false}));
    ASSERT_TRUE(test::waitFor([&] { return slicesStarted.load() == 1; }));

    // The viewer leaves while the first slice is being typed.
    h.link->close();
    h.flush();
    ASSERT_TRUE(h.ends.wait(1s));
    sliceMayFinish.set_value();
    // The slice in hand finishes, then what it may have pressed is let go again.
    ASSERT_TRUE(test::waitFor([&] { return h.injector->releases.load() == 2; }));
    EXPECT_EQ(h.injector->handled, 1) << "nothing more is typed, and the key that waited is dropped";
}

TEST(ViewerSessionInput, WhatWaitsForASpareKeyIsTypedAfterItsWaitBeforeLaterInputAndNotAfterTheEnd) {
    SessionHarness h;
    h.flags->setCanControl(true);
    // All spare keys are held: the injector types "ab" and hands back the rest, for a second later.
    h.injector->deferring = [](const InputEvent& event) -> std::optional<DeferredInput> {
        const auto* text = event.as<InputEvent::Text>();
        if (!text || text->text != "abécd") return std::nullopt;
        return DeferredInput{InputEvent(InputEvent::Text{"écd"}), 1s};
    };
    h.start();
    h.link->deliver(InputEvent(InputEvent::Text{"abécd"}));
    h.link->deliver(InputEvent(InputEvent::Button{MouseButton::left, true, 1}));
    h.scheduler->advance(999ms);
    EXPECT_EQ(h.injector->handled.load(), 1) << "no thread types meanwhile, and the button waits behind the rest";
    h.scheduler->advance(1ms);
    ASSERT_TRUE(test::waitFor([&] { return h.injector->handled.load() == 3; }));
    auto events = h.injector->events();
    EXPECT_EQ(typedText(std::vector<InputEvent>{events[1]}), "écd");
    EXPECT_TRUE(events[2].is<InputEvent::Button>());

    // The viewer leaves while the rest waits: nothing more is typed. (The
    // input queue may still be looking for more after the button: the text
    // is typed now or from the queue, and its rest then waits either way.)
    const long timers = h.scheduler->scheduledCount();
    h.link->deliver(InputEvent(InputEvent::Text{"abécd"}));
    ASSERT_TRUE(test::waitFor([&] { return h.injector->handled.load() == 4 && h.scheduler->scheduledCount() > timers; }));
    h.link->deliver(InputEvent(InputEvent::Key{0, true, 0, false}));
    h.link->close();
    h.flush();
    ASSERT_TRUE(h.ends.wait(1s));
    h.scheduler->advance(1s);
    EXPECT_EQ(h.injector->handled.load(), 4);
}

}  // namespace
}  // namespace vestrel
