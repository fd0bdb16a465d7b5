#pragma once
// A clipboard in memory for tests: holds text, or nothing (as a clipboard
// holding a picture would), and counts what it was asked.

#include <optional>
#include <string>

#include "session/viewer/pasteboard.hpp"

namespace vestrel::test {

class MemoryPasteboard final : public Pasteboard {
public:
    std::optional<std::string> contents;
    int reads = 0;
    int writes = 0;

    std::optional<std::string> text() override {
        ++reads;
        return contents;
    }
    void setText(const std::string& text) override {
        ++writes;
        contents = text;
    }
};

}  // namespace vestrel::test
