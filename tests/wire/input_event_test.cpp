/*
 * Turns input events from JSON into typed values and back, and checks the tables that go with
 * them. The first test compares each decoded event with a constructed one before encoding it
 * again, so an error shared by the decoder and the encoder cannot cancel out. The refused texts
 * then mark the limits of each field. The remaining tests cover equality and hashing, the names
 * and titles of system actions, and the range of modifier key codes.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "json_helpers.hpp"
#include "wire/input_event.hpp"

namespace vestrel {
namespace {

using testing::bytesOf;
using testing::parsed;

TEST(InputEvent, EveryCaseDecodesAndRoundTrips) {
    struct Case {
        const char* text;
        InputEvent expected;
    };
    // Pointer positions outside 0 to 1 are kept as sent, as 1.5 and -3 show, so any clamping is
    // left to the code that uses them. A button mixes the unlabelled "_0" with named keys in one
    // object. The second key row uses the largest 16-bit code and the largest 64-bit flags, which
    // would not survive a detour through a signed type or a double.
    const Case cases[] = {
        {R"({"pointerAbsolute":{"x":0.5,"y":0.25}})", InputEvent::PointerAbsolute{0.5, 0.25}},
        {R"({"pointerAbsolute":{"x":1.5,"y":-3}})", InputEvent::PointerAbsolute{1.5, -3}},
        {R"({"pointerRelative":{"dx":-4,"dy":2.5}})", InputEvent::PointerRelative{-4, 2.5}},
        {R"({"button":{"_0":"left","down":true,"clickCount":2}})", InputEvent::Button{MouseButton::left, true, 2}},
        {R"({"scroll":{"dx":0,"dy":-12,"phase":"changed"}})", InputEvent::Scroll{0, -12, ScrollPhase::changed}},
        {R"({"scroll":{"dx":1,"dy":2,"phase":"momentumEnded"}})", InputEvent::Scroll{1, 2, ScrollPhase::momentumEnded}},
        {R"({"key":{"code":56,"down":true,"flags":131072,"isRepeat":false}})", InputEvent::Key{56, true, 131072, false}},
        {R"({"key":{"code":65535,"down":false,"flags":18446744073709551615,"isRepeat":true}})",
         InputEvent::Key{65535, false, UINT64_MAX, true}},
        {R"({"text":{"_0":"hello\n"}})", InputEvent::Text{"hello\n"}},
        {R"({"text":{"_0":"a"},"flags":1})", InputEvent::Text{"a"}},
        {R"({"action":{"_0":"launchpad"}})", InputEvent::Action{SystemAction::launchpad}},
    };
    for (const auto& c : cases) {
        auto event = Wire::decode<InputEvent>(bytesOf(c.text));
        ASSERT_TRUE(event) << c.text << ": " << event.error().message;
        EXPECT_EQ(*event, c.expected) << c.text;
        auto bytes = Wire::encode(*event);
        ASSERT_TRUE(bytes);
        // Removing "flags" affects the top level only. The key events have a field of the same
        // name inside their "key" object, and that one stays and is compared.
        auto expectedJson = parsed(c.text);
        expectedJson.erase("flags");  // the ignored top-level key is not written back
        EXPECT_EQ(Wire::Json::parse(bytes->begin(), bytes->end()), expectedJson) << c.text;
    }
}

TEST(InputEvent, RefusedInputs) {
    // Each row breaks one rule: two cases at once, a missing clickCount, a word in the wrong case,
    // a 1 where a boolean belongs, a number given as text. "Apps" is the title of launchpad and
    // not its wire name. 65536 is one past the 16-bit range, and negative codes or flags are
    // refused instead of wrapping around. The last row gives a bare string where the object with
    // "_0" is required.
    const char* refused[] = {
        "{}",
        R"({"key":{"code":0,"down":true,"flags":0,"isRepeat":false},"text":{"_0":"a"}})",
        R"({"button":{"_0":"left","down":true}})",
        R"({"button":{"_0":"Left","down":true,"clickCount":1}})",
        R"({"button":{"_0":"left","down":1,"clickCount":1}})",
        R"({"action":{"_0":"Apps"}})",
        R"({"scroll":{"dx":1,"dy":2,"phase":"stopped"}})",
        R"({"key":{"code":65536,"down":true,"flags":0,"isRepeat":false}})",
        R"({"key":{"code":-1,"down":true,"flags":0,"isRepeat":false}})",
        R"({"key":{"code":1,"down":true,"flags":-1,"isRepeat":false}})",
        R"({"pointerAbsolute":{"x":"0.5","y":0}})",
        R"({"pointerAbsolute":{"x":0.5}})",
        R"({"text":{"_0":null}})",
        R"({"text":"a"})",
    };
    for (auto text : refused) EXPECT_FALSE(Wire::decode<InputEvent>(bytesOf(text))) << text;
    EXPECT_EQ(Wire::decode<InputEvent>(bytesOf("{}")).error().message, "Invalid number of keys found, expected one.");
}

TEST(InputEvent, NonFiniteValueIsNotEncoded) {
    // One infinite coordinate is enough to refuse the event, even though the other is an ordinary
    // number.
    EXPECT_FALSE(Wire::encode(InputEvent(InputEvent::PointerRelative{INFINITY, 0})));
}

TEST(InputEvent, EqualityAndHashByCaseThenValues) {
    // Both hold 1 and 2, so just the case tells them apart; comparing the numbers alone would make
    // them equal.
    InputEvent a = InputEvent::PointerRelative{1, 2};
    InputEvent b = InputEvent::Scroll{1, 2, ScrollPhase::none};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, InputEvent(InputEvent::PointerRelative{1, 2}));
    // Four values go in and the third equals a, which leaves three. This needs the hash and the
    // equality to agree on that repeated value.
    std::unordered_set<InputEvent> set{a, b, InputEvent::PointerRelative{1, 2}, InputEvent::PointerAbsolute{1, 2}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(SystemAction, TitlesInDeclarationOrder) {
    // The titles are for display and are separate from the names used on the wire: launchpad is
    // shown as "Apps". The accented letter is spelled as its two UTF-8 bytes, so the result does
    // not depend on the encoding of the source file.
    const std::pair<SystemAction, std::string_view> titles[] = {
        {SystemAction::missionControl, "Mission Control"}, {SystemAction::appExpose, "App Expos\xC3\xA9"},
        {SystemAction::showDesktop, "Show Desktop"},       {SystemAction::launchpad, "Apps"},
        {SystemAction::spotlight, "Spotlight"},            {SystemAction::spaceLeft, "Previous Space"},
        {SystemAction::spaceRight, "Next Space"},          {SystemAction::lockScreen, "Lock Screen"},
        {SystemAction::sleepDisplay, "Sleep Display"},     {SystemAction::volumeUp, "Volume Up"},
        {SystemAction::volumeDown, "Volume Down"},         {SystemAction::mute, "Mute"},
        {SystemAction::brightnessUp, "Brighter"},          {SystemAction::brightnessDown, "Dimmer"},
        {SystemAction::playPause, "Play/Pause"},           {SystemAction::nextTrack, "Next"},
        {SystemAction::previousTrack, "Previous"},         {SystemAction::screenshot, "Screenshot"},
        {SystemAction::dictation, "Dictation"},            {SystemAction::doNotDisturb, "Do Not Disturb"},
    };
    auto all = allCases<SystemAction>();
    // Demands a title for each action and keeps titles[i] within bounds.
    ASSERT_EQ(all.size(), std::size(titles));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], titles[i].first);
        EXPECT_EQ(title(all[i]), titles[i].second);
        // Goes from the action to its name and back, which fails if two actions share a name or if
        // one name is missing from the reverse lookup.
        EXPECT_EQ(fromString<SystemAction>(toString(all[i])), all[i]);
    }
}

TEST(ModifierKeyCodes, ExactlyFiftyFourToSixtyThree) {
    // The codes on either side of the range, 53 and 64, must be outside, while both ends belong to
    // it.
    EXPECT_FALSE(modifierKeyCodes.contains(53));
    EXPECT_TRUE(modifierKeyCodes.contains(54));
    EXPECT_TRUE(modifierKeyCodes.contains(56));
    EXPECT_TRUE(modifierKeyCodes.contains(63));
    EXPECT_FALSE(modifierKeyCodes.contains(64));
    // Both ends count, so 63 - 54 + 1 = 10.
    EXPECT_EQ(modifierKeyCodes.size(), 10u);
    // Walking the range must yield codes that contains accepts, so iteration and lookup cannot
    // disagree about where the range ends.
    for (uint16_t code : modifierKeyCodes) EXPECT_TRUE(modifierKeyCodes.contains(code));
}

}  // namespace
}  // namespace vestrel
