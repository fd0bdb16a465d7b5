#pragma once
// UTF8Pieces: turns the bytes of one output stream, as they arrive in reads of
// any size, into text without ever splitting a character. The bytes of a
// character that is still incomplete wait in `carry` for the next read;
// invalid bytes become U+FFFD, one per maximal invalid subpart (the Unicode
// practice), so "E2 82 41" gives one U+FFFD then "A".
//
// Used on the agents queue only; one per stream of a run.

#include <string>
#include <string_view>

namespace vestrel {

class UTF8Pieces {
public:
    // The text of every whole character so far; an incomplete one at the end waits.
    std::string decode(std::string_view bytes);
    // At end of file: whatever waits, an unfinished character becoming U+FFFD.
    std::string finish();

    // How many leading bytes end on a character boundary, looking back over
    // at most the last 4 bytes; stray continuation bytes count as complete.
    static std::size_t completeLength(std::string_view bytes);
    // Valid UTF-8 with each maximal invalid subpart replaced by U+FFFD.
    static std::string replacingInvalid(std::string_view bytes);

private:
    std::string carry_;
};

}  // namespace vestrel
