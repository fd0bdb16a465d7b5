/*
 * Splits a line into arguments and joins arguments into a line that splits back into the same
 * list. Splitting feeds one code point at a time through a small state machine; joining quotes an
 * argument that holds a character outside the plain set. The two must agree: whatever the splitter
 * treats specially has to count as needing quotes.
 */
#include "agents/command_line_text.hpp"

#include <unicode/uchar.h>

#include "agents/unicode_text.hpp"

namespace vestrel {
namespace {

constexpr std::string_view kSafePunctuation = "-_./=:,+@%^";

struct Splitter {
    std::vector<std::string> arguments;
    std::string current;
    // True once the current argument exists, even without text: '' sets it and so gives an empty
    // argument, while a run of blanks gives none.
    bool started = false;
    char32_t openQuote = 0;  // 0, '"' or '\''
    bool escaped = false;

    void take(char32_t character, std::string_view bytes) {
        if (escaped) {
            current += bytes;
            escaped = false;
        } else if (character == U'\\' && openQuote != U'\'') {
            escaped = true;
            started = true;
        } else if (openQuote != 0) {
            if (character == openQuote) {
                openQuote = 0;
            } else {
                current += bytes;
            }
        } else if (character == U'"' || character == U'\'') {
            openQuote = character;
            started = true;
        } else if (isUnicodeWhiteSpace(character)) {
            if (started) arguments.push_back(current);
            current.clear();
            started = false;
        } else {
            current += bytes;
            started = true;
        }
    }

    // Ends the last argument, which no blank follows; an unclosed quote ends with the line. Moves
    // the list out, so call it once.
    std::vector<std::string> finish() {
        if (started) arguments.push_back(std::move(current));
        return std::move(arguments);
    }
};

bool isPlainCharacter(char32_t character) {
    // The range test must come before the cast, which keeps only the low byte: U+202D would pass
    // as '-'.
    if (character < 0x80 && kSafePunctuation.find(static_cast<char>(character)) != std::string_view::npos) return true;
    constexpr uint32_t kLetterMarkNumber = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(character)) & kLetterMarkNumber) != 0;
}

}  // namespace

std::vector<std::string> splitArguments(std::string_view line) {
    Splitter splitter;
    // Ill-formed bytes are kept as they are, as ordinary characters.
    forEachCodePoint(line, [&](char32_t character, std::string_view bytes) { splitter.take(character, bytes); });
    return splitter.finish();
}

bool needsQuoting(std::string_view argument) {
    bool needs = false;
    forEachCodePoint(argument, [&](char32_t character, std::string_view) {
        if (!needs && !isPlainCharacter(character)) needs = true;
    });
    return needs;
}

std::string shellQuoted(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        const std::string& argument = arguments[i];
        if (argument.empty()) {
            line += "''";
        } else if (needsQuoting(argument)) {
            line += '\'';
            for (char c : argument) {
                if (c == '\'') {
                    // A backslash has no effect inside single quotes, so the quote is closed, an
                    // escaped ' added and the quote opened again.
                    line += "'\\''";
                } else {
                    line += c;
                }
            }
            line += '\'';
        } else {
            line += argument;
        }
    }
    return line;
}

}  // namespace vestrel
