/*
 * Walks, trims, lower-cases, shortens and compares UTF-8 text with ICU. forEachCodePoint is the
 * decoder under trimming and the repair of invalid bytes; lower-casing and normalizing go through
 * ICU's UTF-16 strings, which plain ASCII text skips. Shortening runs a break iterator over the
 * UTF-8 bytes themselves, one iterator per thread. ICU failures raise no error: the functions fall
 * back to a simpler result.
 */
#include "agents/unicode_text.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace vestrel {
namespace {

bool isAscii(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test without the
    // cast. An empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString toIcu(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The instance is shared and belongs to ICU, so it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // On failure the text stands for its own normal form, so comparing and hashing fall back to
    // the plain bytes.
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString normalized = normalizer->normalize(toIcu(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(normalized);
}

// One character iterator per thread: creating one loads ICU's break rules.
icu::BreakIterator* characterBreaks() {
    // An iterator holds its text and position, so threads can't share one. If creation fails, the
    // null pointer stays for the thread's life and callers have to check for it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

}  // namespace

void forEachCodePoint(std::string_view text, const std::function<void(char32_t, std::string_view)>& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // Offsets are 32-bit because U8_NEXT is used with such indexes; a text has to be shorter than
    // 2 GiB.
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, index, length, codePoint);  // advances over a maximal ill-formed subpart
        // U8_NEXT reports an ill-formed sequence as a negative value, yet still moves `index`
        // forward, so the loop ends.
        if (codePoint < 0) codePoint = 0xFFFD;
        visit(static_cast<char32_t>(codePoint), text.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
}

bool isUnicodeWhiteSpace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

std::string_view trimmingWhiteSpace(std::string_view text) {
    // Leading: walk forward code point by code point.
    size_t begin = 0;
    bool leading = true;
    size_t endOfLastNonSpace = 0;
    size_t offset = 0;
    // One pass finds both ends. For " a b " `begin` becomes 1 and `endOfLastNonSpace` 4, so the
    // three bytes "a b" remain; the inner space moves neither.
    forEachCodePoint(text, [&](char32_t codePoint, std::string_view bytes) {
        const bool space = isUnicodeWhiteSpace(codePoint);
        if (leading && space) begin = offset + bytes.size();
        if (!space) {
            leading = false;
            endOfLastNonSpace = offset + bytes.size();
        }
        offset += bytes.size();
    });
    // With no other character found, `endOfLastNonSpace` is still 0 and the subtraction below
    // could wrap around. The empty view returned still points into `text`.
    if (leading) return text.substr(text.size());
    return text.substr(begin, endOfLastNonSpace - begin);
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        return out;
    }
    // The result can differ in length: U+0130 takes two bytes, its lower-case form "i" plus a
    // combining dot takes three.
    icu::UnicodeString unicode = toIcu(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string prefixCharactersWithin(std::string_view text, std::size_t count, std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        // Back off to the first byte of the code point the bound falls in.
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        // With "aé" and a bound of 2, byte 2 is the second byte of "é", so `cut` goes back to 1
        // and "a" is left.
        text = text.substr(0, cut);
    }
    // Cutting by bytes first also limits how much text the break iterator has to look at.
    return prefixCharacters(text, count);
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    if (text.size() <= count) return std::string(text);  // a character is at least one byte
    icu::BreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (breaks == nullptr || U_FAILURE(status)) {
        // The text may have opened even though the iterator is missing, so it is closed on this
        // path too.
        utext_close(utext);
        return std::string(text.substr(0, count));  // not reached with a working ICU
    }
    breaks->setText(utext, status);
    int32_t end = breaks->first();
    // For "e", a combining acute and "xy", the breaks are at 0, 3, 4 and 5, so a count of 2 keeps
    // four bytes. A count of 0 leaves `end` at 0.
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;  // UTF-8 UText: break positions are byte offsets
    }
    breaks->setText(icu::UnicodeString());  // drop the reference to utext
    utext_close(utext);
    return std::string(text.substr(0, static_cast<size_t>(end)));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Normalizing leaves ASCII as it is, so two different ASCII texts can't be equal. Both must be
    // ASCII for this: KELVIN SIGN normalizes to a plain "K".
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view text) {
    // ASCII is its own normal form, and the standard gives a string and a view of it the same
    // hash, so "K" and KELVIN SIGN agree.
    if (isAscii(text)) return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(nfc(text));
}

std::string replacingInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t codePoint, std::string_view bytes) {
        // A U+FFFD that really stands in the text has exactly these bytes and is copied; other
        // bytes mean the decoder put it there for an ill-formed sequence.
        if (codePoint == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            out += "\xEF\xBF\xBD";
        } else {
            out += bytes;
        }
    });
    return out;
}

}  // namespace vestrel
