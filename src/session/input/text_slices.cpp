/*
 * Walks the text once, byte by byte, and closes a slice only when the code point after a full one
 * begins; 130 code points at 64 a slice give 64, 64 and 2.
 */
#include "session/input/text_slices.hpp"

namespace vestrel::input {

namespace {

bool startsCodePoint(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

TextSlices sliceText(std::string_view text, std::size_t maxCodePoints, std::size_t perSlice) {
    TextSlices result;
    if (perSlice == 0) return result;
    std::size_t codePoints = 0;
    std::size_t sliceStart = 0;
    std::size_t inSlice = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!startsCodePoint(text[i])) continue;
        // Tested only when a further code point begins, so a text of exactly the limit isn't
        // marked cut, and the last kept code point keeps its continuation bytes.
        if (codePoints == maxCodePoints) {
            result.cut = true;
            text = text.substr(0, i);
            break;
        }
        if (inSlice == perSlice) {
            result.slices.emplace_back(text.substr(sliceStart, i - sliceStart));
            sliceStart = i;
            inSlice = 0;
        }
        ++codePoints;
        ++inSlice;
    }
    if (sliceStart < text.size()) result.slices.emplace_back(text.substr(sliceStart));
    return result;
}

}  // namespace vestrel::input
