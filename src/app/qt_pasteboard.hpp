#pragma once
// The desktop's clipboard for viewer sessions, on Qt's clipboard. Main actor.

#include "session/viewer/pasteboard.hpp"

namespace vestrel {

class QtPasteboard final : public Pasteboard {
public:
    std::optional<std::string> text() override;
    void setText(const std::string& text) override;
};

}  // namespace vestrel
