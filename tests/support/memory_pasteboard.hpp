#pragma once
// A clipboard in memory for tests: holds text, or nothing (as a clipboard
// holding a picture would), and counts what it was asked. A held pasteboard
// keeps each read's completion until the test answers it, as a slow owner would.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/viewer/pasteboard.hpp"

namespace vestrel::test {

class MemoryPasteboard final : public Pasteboard {
public:
    std::optional<std::string> contents;
    bool holdReads = false;
    int reads = 0;
    int writes = 0;

    void readText(std::size_t maxBytes, ReadCompletion done) override {
        std::unique_lock guard(lock_);
        ++reads;
        if (holdReads) {
            held_.push_back(std::move(done));
            return;
        }
        auto answer = answerFor(maxBytes);
        guard.unlock();
        done(std::move(answer));
    }
    void setText(const std::string& text) override {
        std::lock_guard guard(lock_);
        ++writes;
        contents = text;
    }
    // Answers the held reads with the contents as they are now; how many there were.
    std::size_t answerHeld(std::size_t maxBytes = kMaxClipboardBytes) {
        std::vector<ReadCompletion> held;
        PasteboardText answer;
        {
            std::lock_guard guard(lock_);
            held.swap(held_);
            answer = answerFor(maxBytes);
        }
        for (auto& done : held) done(answer);
        return held.size();
    }

private:
    PasteboardText answerFor(std::size_t) const {
        // The whole text, however long: the session checks the limit too.
        if (!contents) return {};
        return {std::make_shared<const std::string>(*contents), false};
    }

    std::mutex lock_;
    std::vector<ReadCompletion> held_;
};

}  // namespace vestrel::test
