#pragma once
// Pasteboard: the computer's clipboard as a viewer session uses it. Called on
// the main actor only; the application backs it with its own clipboard.

#include <optional>
#include <string>

namespace vestrel {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The clipboard's text; none when it holds something else or nothing.
    virtual std::optional<std::string> text() = 0;
    // Replaces whatever the clipboard holds with this text.
    virtual void setText(const std::string& text) = 0;
};

}  // namespace vestrel
