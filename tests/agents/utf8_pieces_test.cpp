/*
 * Exercises a decoder that takes a byte stream in reads of any size and gives back text without
 * splitting a character. The bytes of an unfinished character at the end of a read are held and
 * joined to the next read, and finish() gives the replacement for what never got completed. The
 * held bytes are state carried from call to call, so a decoder serves one stream.
 */
#include "agents/utf8_pieces.hpp"

#include <vector>

#include <gtest/gtest.h>

using vestrel::UTF8Pieces;

namespace {
// U+FFFD, the replacement character, in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";
}

// Each case feeds the reads in turn, then ends the stream; `texts` is what
// each read and the end gave.
TEST(UTF8Pieces, NeverSplitsACharacterAndReplacesInvalidBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> texts;  // one per read, then the end
    };
    // A valid but cut-off start gives one replacement: E2 82 before A. Where the second byte can't
    // follow the lead, as in E0 80 80, each byte gives its own. A final FF gives nothing in its
    // read; its replacement comes from finish().
    const std::vector<Case> cases = {
        {"euro split 1+2", {"a\xE2", "\x82\xAC" "b"}, {"a", "\xE2\x82\xAC" "b", ""}},
        {"euro split 2+1", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC", ""}},
        {"emoji split 3+1", {"\xF0\x9F\x98", "\x80"}, {"", "\xF0\x9F\x98\x80", ""}},
        {"emoji byte by byte", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!", ""}},
        {"truncated then ASCII", {"\xE2\x82" "A"}, {fffd + "A", ""}},
        {"overlong lead E0 80", {"\xE0\x80\x80"}, {fffd + fffd + fffd, ""}},
        // A 4-byte lead with 2 followers may still be completed: it waits.
        {"F0 80 80", {"\xF0\x80\x80", "z"}, {"", fffd + fffd + fffd + "z", ""}},
        {"surrogate ED A0 80", {"\xED\xA0\x80"}, {fffd + fffd + fffd, ""}},
        {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {fffd + fffd + fffd + fffd, ""}},
        {"C0, C1, F5, FF", {"\xC0" "a\xC1" "b\xF5" "c\xFF"}, {fffd + "a" + fffd + "b" + fffd + "c", fffd}},
        {"stray continuations", {"\x80\x80\x80\x80\x80"}, {fffd + fffd + fffd + fffd + fffd, ""}},
        {"ends inside a character", {"ok\xE2\x82"}, {"ok", fffd}},
        {"lone lead at end", {"\xC3"}, {"", fffd}},
        {"valid mix", {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"}, {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", ""}},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, so that no held bytes leak into the next.
        UTF8Pieces pieces;
        std::vector<std::string> texts;
        for (const auto& r : c.reads) texts.push_back(pieces.decode(r));
        texts.push_back(pieces.finish());
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// The result is how many leading bytes can be decoded now: ab E2 82 gives 2, and 5 once AC
// completes the euro. A character has at most four bytes, so four continuation bytes without a
// lead can't be waiting for more, and all five bytes of that case count.
TEST(UTF8Pieces, CompleteLengthLooksBackAtMostFourBytes) {
    struct Case {
        std::string bytes;
        std::size_t expected;
    };
    for (const auto& c : std::vector<Case>{{"", 0},
                                           {"abc", 3},
                                           {"ab\xE2", 2},
                                           {"ab\xE2\x82", 2},
                                           {"ab\xE2\x82\xAC", 5},
                                           {"\xF0\x9F\x98", 0},
                                           {"x\x80\x80\x80\x80", 5},
                                           {"\xC3\xA9", 2}}) {
        EXPECT_EQ(UTF8Pieces::completeLength(c.bytes), c.expected);
    }
}
