#pragma once
// ClipboardReader: the desktop clipboard's text as another program holds it,
// read on an X connection of the reader's own, so nothing waits on the
// application's main thread: it asks the CLIPBOARD selection's owner for
// UTF8_STRING, waits at most about 1 s for each of the owner's answers, takes
// an incremental (INCR) transfer chunk by chunk and stops it once the text
// passes the limit asked for.
//
// Thread-safe; reads take turns (one X connection, opened at the first read).
// A missing X display reads as no text (logged once).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vestrel {

struct ClipboardText {
    enum class Outcome {
        text,      // `text` holds it, at most the limit asked for
        none,      // no owner, or the owner has no text
        tooLarge,  // more than the limit: nothing kept
        noAnswer,  // the owner didn't answer in time
    };
    Outcome outcome = Outcome::none;
    std::string text;
};

class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // Blocks until the owner has answered, or for about a second per answer it waits for.
    virtual ClipboardText read(std::size_t maxBytes) = 0;
};

// How long the owner may take for each answer, and for the whole transfer.
struct ClipboardWaits {
    std::chrono::milliseconds answer{1000};
    std::chrono::milliseconds transfer{5000};
};

// On the X server named by displayName, or by $DISPLAY when it is empty.
std::shared_ptr<ClipboardReader> makeX11ClipboardReader(const std::string& displayName = {},
                                                        ClipboardWaits waits = {});

}  // namespace vestrel
