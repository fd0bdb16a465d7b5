/*
 * Exercises helpers that work on UTF-8 text: cutting to a number of characters with or without a
 * byte limit, trimming, canonical comparison and hashing, lowercasing, and replacing ill-formed
 * bytes. Non-ASCII input is spelled as byte escapes, which keeps composed and decomposed forms
 * distinct.
 */
#include "agents/unicode_text.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(UnicodeText, PrefixCountsGraphemeClusters) {
    EXPECT_EQ(prefixCharacters("hello", 3), "hel");
    EXPECT_EQ(prefixCharacters("hi", 40), "hi");
    EXPECT_EQ(prefixCharacters("e\xCC\x81" "e\xCC\x81" "x", 2), "e\xCC\x81" "e\xCC\x81");  // marks stay
    EXPECT_EQ(prefixCharacters("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");              // never a split byte
    // A thumbs-up and the skin tone modifier after it are two code points but one character, so a
    // count of 1 keeps all eight bytes.
    EXPECT_EQ(prefixCharacters("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 1), "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    EXPECT_EQ(prefixCharacters("abc", 0), "");
}

TEST(UnicodeText, PrefixWithinABoundCutsOnACodePoint) {
    EXPECT_EQ(prefixCharactersWithin("hello", 3, 100), "hel");
    EXPECT_EQ(prefixCharactersWithin("hello", 30, 4), "hell");
    EXPECT_EQ(prefixCharactersWithin("\xE2\x82\xAC\xE2\x82\xAC", 5, 4), "\xE2\x82\xAC");  // not half a euro
    // One character of a million combining marks is cut to the bound, whole code points only.
    std::string huge = "e";
    for (int i = 0; i < 1'000'000; ++i) huge += "\xCC\x81";
    const std::string cut = prefixCharactersWithin(huge, 500, 8 * 1024);
    EXPECT_LE(cut.size(), 8u * 1024);
    // One byte for the e and two for each mark make every whole cut odd in size; the largest
    // within 8192 is 8191.
    EXPECT_EQ(cut.size() % 2, 1u);  // "e" then whole two-byte marks
    EXPECT_EQ(cut, huge.substr(0, cut.size()));
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimmingWhiteSpace("  claude\n"), "claude");
    EXPECT_EQ(trimmingWhiteSpace("\xC2\xA0x y\xE2\x80\x83"), "x y");
    EXPECT_EQ(trimmingWhiteSpace(" \t\r\n"), "");
    EXPECT_EQ(trimmingWhiteSpace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
}

TEST(UnicodeText, CanonicalEqualityAndHashAgree) {
    const std::string composed = "caf\xC3\xA9";
    const std::string decomposed = "cafe\xCC\x81";
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    // Texts that compare equal must hash alike, or a hash table would miss one form when it holds
    // the other.
    EXPECT_EQ(canonicalHash(composed), canonicalHash(decomposed));
    EXPECT_FALSE(canonicallyEqual("cafe", composed));
    EXPECT_FALSE(canonicallyEqual("a", "A"));
}

TEST(UnicodeText, LowercasesAndRepairs) {
    EXPECT_EQ(lowercased("/bin/ZSH"), "/bin/zsh");
    EXPECT_EQ(lowercased("\xE2\x84\xAAiro"), "kiro");  // KELVIN SIGN
    // The cut-off pair E2 82 becomes one replacement character, not one for each byte.
    EXPECT_EQ(replacingInvalidUtf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(replacingInvalidUtf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

}  // namespace
}  // namespace vestrel
