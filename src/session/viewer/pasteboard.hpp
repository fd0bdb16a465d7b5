#pragma once
// Pasteboard: the computer's clipboard as a viewer session uses it. The
// application backs it with its own clipboard.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vestrel {

// The most clipboard text that goes either way between a viewer and this
// computer, in bytes of UTF-8 (its escaped JSON stays under a frame's limit).
inline constexpr std::size_t kMaxClipboardBytes = 4 * 1024 * 1024;

struct PasteboardText {
    std::shared_ptr<const std::string> text;  // UTF-8; none: nothing to send
    bool tooLarge = false;                    // there was text, longer than asked for
};

class Pasteboard {
public:
    using ReadCompletion = std::function<void(PasteboardText)>;
    virtual ~Pasteboard() = default;
    // Reads the clipboard's text, none when it holds something else or
    // nothing, or more than maxBytes. Called on the main actor, which it never
    // keeps waiting for another program; `done` runs once, on any thread.
    virtual void readText(std::size_t maxBytes, ReadCompletion done) = 0;
    // Replaces whatever the clipboard holds with this text. Main actor.
    virtual void setText(const std::string& text) = 0;
};

}  // namespace vestrel
