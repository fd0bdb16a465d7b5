#pragma once
// Unicode helpers for UTF-8 text, backed by ICU.
//
// Throughout this folder a "character" of a text is one Unicode code point
// (a scalar value), unless a function says it counts grapheme clusters.
// Ill-formed UTF-8 never throws: each maximal ill-formed subsequence counts as
// one character (U+FFFD) and its bytes are kept as they are.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vestrel {

// Calls `visit(codePoint, bytes)` for each code point of `text`, in order.
// `bytes` is the code point's own span of `text`; an ill-formed sequence
// arrives as U+FFFD with its original bytes.
void forEachCodePoint(std::string_view text, const std::function<void(char32_t, std::string_view)>& visit);

// The Unicode White_Space property: space, tab, line breaks, no-break space
// and the other Unicode spaces.
bool isUnicodeWhiteSpace(char32_t codePoint);

// `text` without White_Space code points at either end.
std::string_view trimmingWhiteSpace(std::string_view text);

// Full Unicode lower-casing (root locale), e.g. KELVIN SIGN + "iro" -> "kiro".
std::string lowercased(std::string_view text);

// The first `count` characters of `text`, counted as extended grapheme
// clusters, so a cut never splits a character or its combining marks.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The first `count` characters of `text`, and at most `maxBytes` bytes of
// them: one character can be any number of combining marks long, so the byte
// bound may cut inside the last character, though never inside a code point.
std::string prefixCharactersWithin(std::string_view text, std::size_t count, std::size_t maxBytes);

// Equality of two texts by canonical equivalence ("é" precomposed equals
// "e" + combining acute), with a hash that agrees with it.
bool canonicallyEqual(std::string_view a, std::string_view b);
std::size_t canonicalHash(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replacingInvalidUtf8(std::string_view text);

}  // namespace vestrel
