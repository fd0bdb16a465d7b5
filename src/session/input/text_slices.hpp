#pragma once
// How much of a viewer's text event is typed, and in what pieces: at most
// kMaxTextCodePoints code points (the rest is dropped), cut into slices short
// enough that typing one takes a moment, so a session's later input and its
// end are never held up by one long text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::input {

inline constexpr std::size_t kMaxTextCodePoints = 16384;
inline constexpr std::size_t kTextSliceCodePoints = 64;

struct TextSlices {
    std::vector<std::string> slices;  // in order; none for an empty text
    bool cut = false;                 // code points past the limit were dropped
};

// Slices cut on code-point boundaries (a byte that doesn't continue a UTF-8
// sequence starts one; stray bytes count as one each and are left to the typing).
TextSlices sliceText(std::string_view text, std::size_t maxCodePoints = kMaxTextCodePoints,
                     std::size_t perSlice = kTextSliceCodePoints);

}  // namespace vestrel::input
