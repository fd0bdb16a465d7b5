/*
 * Takes ControlMessage through its JSON envelope, an object in which one key names the case and
 * holds that case's values, with an unlabelled value under "_0". Accepted texts are decoded,
 * encoded and compared as parsed JSON, so spacing and key order do not count; a few outputs are
 * compared as exact text. Refused texts are checked for failure and, where a message is given, for
 * its wording. The last tests cover stream payloads outside the envelope and the table of stream
 * qualities.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json_helpers.hpp"
#include "wire/control_message.hpp"

namespace vestrel {
namespace {

using testing::bytesOf;
using testing::parsed;

// Does the encoding half of the trip, since callers have already decoded. A failed encode yields a
// null Json, which equals none of the expected objects, so the comparison in the caller reports
// it.
Wire::Json roundTrip(const ControlMessage& message) {
    auto bytes = Wire::encode(message);
    if (!bytes) return Wire::Json();
    return Wire::Json::parse(bytes->begin(), bytes->end());
}

// Holds the bare digits without quotes, so each text below has to put quotes around it. The three
// constants that follow are complete JSON objects and go in without any.
const std::string runID = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
const std::string peer = R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Mac","platform":"mac","model":"macPro","modelIdentifier":"Standard PC","appVersion":"1.0"})";
const std::string display = R"({"id":1,"name":"Screen","pixelWidth":1920,"pixelHeight":1080,"pointWidth":1920,"pointHeight":1080,"isMain":true,"isBuiltIn":false})";
// Fills in the battery and front application fields as well, which a status may lack, so the round
// trip covers them in both status and peekResult.
const std::string status = R"({"batteryLevel":0.75,"isCharging":true,"frontApp":"Terminal","isLocked":false,"isDisplayAsleep":false})";

// One valid JSON text per case, in declaration order: decoded to that case,
// encoded again and compared as parsed JSON (key order and number spelling
// carry no meaning).
TEST(ControlMessage, EveryCaseRoundTrips) {
    // Some values sit at the edge of their type: 4294967295 is the largest unsigned 32-bit number
    // and 18446744073709551615 the largest unsigned 64-bit one. A detour through double would
    // round the second to 2^64 and break the comparison. Keep the order, because the position of a
    // text is also its expected case index.
    const std::vector<std::string> texts = {
        R"({"startStream":{"_0":{"displayID":1,"maxWidth":1920,"maxHeight":1080,"quality":"automatic","framesPerSecond":60,"audio":true,"codec":"hevc"}}})",
        R"({"stopStream":{}})",
        R"({"requestKeyFrame":{}})",
        R"({"selectDisplay":{"_0":4294967295}})",
        R"({"setQuality":{"_0":"dataSaver"}})",
        R"({"setAudio":{"_0":false}})",
        R"({"peek":{"maxWidth":640}})",
        R"({"clipboardToMac":{"_0":"copied \u00e9 text"}})",
        R"({"requestClipboard":{}})",
        R"({"ping":{"_0":18446744073709551615}})",
        R"({"stats":{"_0":{"framesDecoded":100,"framesDropped":2,"bytesPerSecond":125000.5,"roundTripMilliseconds":18.25}}})",
        R"({"offerRelay":{"_0":{"url":"wss://relay.example/","key":"abc"}}})",
        R"({"hostInfo":{"_0":{"mac":)" + peer + R"(,"osVersion":"Debian GNU/Linux 12","canCaptureScreen":true,"canControl":true,"otherViewers":["iPad"],"addresses":["192.168.1.5:51515"],"relay":{"url":"wss://relay.example/","room":"room1","key":"k"},"agents":true,"takesRelayOffers":false}}})",
        R"({"displays":{"_0":[)" + display + R"(]}})",
        R"({"streamStarted":{"_0":{"displayID":1,"width":1920,"height":1080,"framesPerSecond":60,"codec":"h264","audio":"pcm16","pointWidth":1920,"pointHeight":1080}}})",
        R"({"status":{"_0":)" + status + R"(}})",
        R"({"peekResult":{"_0":{"jpeg":"/9j/4A==","status":)" + status + R"(,"displays":[)" + display + R"(]}}})",
        R"({"clipboardFromMac":{"_0":""}})",
        R"({"pong":{"_0":17}})",
        R"({"notice":{"_0":{"kind":"permission","title":"Can't see the screen","message":"Capture failed."}}})",
        R"({"goodbye":{"_0":"Vestrel Host quit."}})",
        R"({"agentList":{}})",
        R"({"agentRun":{"_0":{"run":")" + runID + R"(","command":"c1","text":"fix the tests"}}})",
        R"({"agentAttach":{"_0":{"run":")" + runID + R"(","after":4}}})",
        R"({"agentStop":{"_0":")" + runID + R"("}})",
        R"({"agentCommands":{"_0":{"enabled":true,"commands":[{"id":"c1","name":"Claude","detail":"claude · ~","kind":"assistant","program":"claude"}],"timeLimit":600}}})",
        R"({"agentStarted":{"_0":{"run":")" + runID + R"(","command":"Claude","timeLimit":600,"elapsed":1.5}}})",
        R"({"agentOutput":{"_0":{"run":")" + runID + R"(","index":0,"stream":"out","text":"hello\n"}}})",
        R"({"agentFinished":{"_0":{"run":")" + runID + R"(","reason":"exited","status":0,"duration":2.5,"lastIndex":0}}})",
    };
    // A new case without a text here stops the test at this point. The check also keeps
    // caseNames[i] within bounds in the loop.
    ASSERT_EQ(texts.size(), ControlMessage::caseNames.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto message = Wire::decode<ControlMessage>(bytesOf(texts[i]));
        ASSERT_TRUE(message) << texts[i] << ": " << message.error().message;
        // Variant index, case name and text position must agree, so moving a case in one list but
        // not in the others shows up here.
        EXPECT_EQ(message->index(), i) << texts[i];
        EXPECT_EQ(message->caseName(), ControlMessage::caseNames[i]);
        auto again = roundTrip(*message);
        EXPECT_EQ(again, parsed(texts[i])) << texts[i];
        // The second pass starts from what the encoder produced instead of the handwritten text,
        // which shows that the decoder accepts the encoder's own output and that nothing drifts on
        // another trip.
        auto twice = Wire::decode<ControlMessage>(bytesOf(again.dump()));
        ASSERT_TRUE(twice);
        EXPECT_EQ(roundTrip(*twice), again);
    }
}

TEST(ControlMessage, RefusedInputs) {
    // Each text must fail to decode. The message is pinned where the wording tells two causes
    // apart: a wrong number of case keys, or a missing field given by its dotted path.
    struct Case {
        const char* text;
        const char* error;  // expected message, or "" to accept any error
    };
    // The key count covers known case names and nothing else: "StopStream" counts as zero because
    // case matters, "pin" and "pingg" are near misses, and the text with aaa, ping, mmm, pong and
    // zzz counts as two. Further rows step just past a limit: 4294967296 is 2^32 and
    // 18446744073709551616 is 2^64. The jpeg text "/9j/4A=" has seven characters, while padded
    // base64 comes in groups of four.
    const Case cases[] = {
        {"{}", "Invalid number of keys found, expected one."},
        {R"({"StopStream":{}})", "Invalid number of keys found, expected one."},
        {R"({"stopStream":{},"requestKeyFrame":{}})", "Invalid number of keys found, expected one."},
        {R"({"aaa":1,"ping":{"_0":1},"mmm":2,"pong":{"_0":1},"zzz":3})", "Invalid number of keys found, expected one."},
        {R"({"pin":{"_0":1},"pingg":{"_0":1},"":{}})", "Invalid number of keys found, expected one."},
        {R"({"stopStream":null})", ""},
        {R"({"stopStream":true})", ""},
        {R"({"stopStream":[]})", ""},
        {R"({"peek":{"_0":640}})", "peek.maxWidth: is missing"},
        {R"({"peek":{"maxWidth":640.5}})", ""},
        {R"({"selectDisplay":{"_0":-1}})", ""},
        {R"({"selectDisplay":{"_0":4294967296}})", ""},
        {R"({"selectDisplay":{}})", ""},
        {R"({"selectDisplay":{"_0":null}})", ""},
        {R"({"selectDisplay":{"_0":"1"}})", ""},
        {R"({"setQuality":{"_0":"ultra"}})", ""},
        {R"({"setQuality":{"_0":"Sharp"}})", ""},
        {R"({"ping":{"_0":18446744073709551616}})", ""},
        {R"({"agentStop":{"_0":"not-a-run"}})", ""},
        {R"({"peekResult":{"_0":{"jpeg":"/9j/4A=","status":{"isLocked":false,"isDisplayAsleep":false},"displays":[]}}})", ""},
        {R"({"startStream":{"_0":{"maxWidth":1280,"quality":"sharp","framesPerSecond":30,"audio":false,"codec":"h264"}}})",
         "startStream._0.maxHeight: is missing"},
        {R"({"startStream":{"_0":{"maxWidth":1,"maxHeight":1,"quality":"sharp","framesPerSecond":30,"audio":false,"codec":"vp9"}}})", ""},
        {R"({"startStream":{"_0":{"displayID":-1,"maxWidth":1,"maxHeight":1,"quality":"sharp","framesPerSecond":30,"audio":false,"codec":"h264"}}})", ""},
        {"[]", ""},
        {"\"stopStream\"", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        auto message = Wire::decode<ControlMessage>(bytesOf(c.text));
        ASSERT_FALSE(message) << c.text;
        // Looks at the first character, which is the terminator when no particular message is
        // expected.
        if (*c.error) {
            EXPECT_EQ(message.error().message, c.error) << c.text;
        }
    }
}

TEST(ControlMessage, KeysThatNameNoCaseAreIgnored) {
    // The extra keys sort before and after "ping", and two of them differ from it by one letter,
    // so a search by order or by prefix would be caught. The "pong" inside "zzz" must not count,
    // as it is not at the top level.
    for (const char* text : {R"({"ping":{"_0":7},"extra":true})", R"({"aaa":[],"ping":{"_0":7},"zzz":{"pong":{}}})",
                             R"({"pin":1,"ping":{"_0":7},"pingg":{"_0":8}})"}) {
        auto ping = Wire::decode<ControlMessage>(bytesOf(text));
        ASSERT_TRUE(ping) << text;
        ASSERT_TRUE(ping->is<ControlMessage::Ping>()) << text;
        EXPECT_EQ(ping->as<ControlMessage::Ping>()->value, 7u) << text;
    }
    // A case without values ignores what its object contains, but it still needs an object: null,
    // true and [] are refused for the same key above.
    auto stop = Wire::decode<ControlMessage>(bytesOf(R"({"stopStream":{"anything":1}})"));
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->is<ControlMessage::StopStream>());
    // Zero is a valid display number, so it must not be taken for "no display".
    EXPECT_TRUE(Wire::decode<ControlMessage>(bytesOf(R"({"selectDisplay":{"_0":0}})")));
}

TEST(ControlMessage, ExactTextOfCasesWithoutValues) {
    // Exact text is compared here, which also pins the compact form without spaces that parsed
    // JSON would hide.
    EXPECT_EQ(testing::textOf(*Wire::encode(ControlMessage(ControlMessage::StopStream{}))), R"({"stopStream":{}})");
    EXPECT_EQ(testing::textOf(*Wire::encode(ControlMessage(ControlMessage::ClipboardFromMac{""}))),
              R"({"clipboardFromMac":{"_0":""}})");
    // The digits must come out in full. A signed conversion would print -1, and a double would
    // lose the last digits.
    EXPECT_EQ(testing::textOf(*Wire::encode(ControlMessage(ControlMessage::Pong{18446744073709551615ull}))),
              R"({"pong":{"_0":18446744073709551615}})");
}

TEST(ControlMessage, NonFiniteValueIsNotSent) {
    // Only the battery level is set by hand; the failure has to travel from this nested number up
    // to the result of encoding the whole message.
    MacStatus status;
    status.batteryLevel = std::nan("");
    EXPECT_FALSE(Wire::encode(ControlMessage(status)));
    AgentFinish finish;
    finish.duration = INFINITY;
    EXPECT_FALSE(Wire::encode(ControlMessage(finish)));
    EXPECT_FALSE(Wire::encode(ControlMessage(finish)));  // logged once, refused every time
}

TEST(StreamPayloads, DisplayAbsentAndSound) {
    // The fragment stands at the front of the object and therefore carries a trailing comma, so
    // that it can be dropped whole. A null and a missing display must read alike.
    for (auto display : {"", R"("displayID":null,)"}) {
        std::string text = std::string("{") + display +
                           R"("maxWidth":0,"maxHeight":800,"quality":"balanced","framesPerSecond":30,"audio":false,"codec":"h264"})";
        auto request = Wire::decodeAs<StreamRequest>(bytesOf(text));
        ASSERT_TRUE(request) << text;
        EXPECT_FALSE(request->displayID);
        // Zero passes through unchanged: decoding sets no lower limit on the size, so code that
        // uses maxWidth has to be ready for it.
        EXPECT_EQ(request->maxWidth, 0);
        EXPECT_FALSE(testing::encodedJson(*request).contains("displayID"));
    }
    // Filled by position: display, width, height, frame rate, codec, audio, then the size in
    // points. With audio absent the key is left out instead of being written as null.
    StreamFormat silent{1, 1280, 720, 30, VideoCodec::h264, std::nullopt, 1280, 720};
    EXPECT_FALSE(testing::encodedJson(silent).contains("audio"));
    silent.audio = AudioCodec::pcm16;
    EXPECT_EQ(testing::encodedJson(silent)["audio"], "pcm16");
}

TEST(StreamPayloads, QualitiesInOrderWithTheirFactors) {
    // One row holds everything expected of a quality. An empty cap means that no frame rate limit
    // applies, which is different from a cap of zero.
    struct Row {
        StreamQuality quality;
        const char* name;
        double bits;
        double scale;
        std::optional<int64_t> cap;
    };
    const Row rows[] = {
        {StreamQuality::automatic, "automatic", 0.085, 1.0, std::nullopt},
        {StreamQuality::sharp, "sharp", 0.14, 1.0, std::nullopt},
        {StreamQuality::balanced, "balanced", 0.075, 1.0, std::nullopt},
        {StreamQuality::dataSaver, "dataSaver", 0.04, 0.6, 30},
    };
    auto all = allCases<StreamQuality>();
    // The sizes must match before the loop, both to demand a row for each new quality and to keep
    // rows[i] within bounds.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], rows[i].quality);
        EXPECT_EQ(toString(all[i]), rows[i].name);
        // Doubles are compared exactly. That works as long as the function returns the same
        // literal as the row; a factor worked out by arithmetic could differ in its last bit.
        EXPECT_EQ(bitsPerPixel(all[i]), rows[i].bits);
        EXPECT_EQ(scaleFactor(all[i]), rows[i].scale);
        EXPECT_EQ(frameRateCap(all[i]), rows[i].cap);
    }
}

}  // namespace
}  // namespace vestrel
