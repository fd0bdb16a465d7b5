#pragma once
// Doubles of the agent views' desktop ports: a file chooser that answers
// what the test queued and records what it was asked, and a revealer that
// records the paths it was asked to show.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/desktop_ports.hpp"

namespace vestrel::test {

class RecordingFileChooser final : public FileChooser {
public:
    std::deque<std::optional<std::string>> answers;  // none: the owner cancels
    std::vector<FileChoice> asked;

    std::optional<std::string> choose(QWidget*, const FileChoice& choice) override {
        asked.push_back(choice);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class RecordingFileRevealer final : public FileRevealer {
public:
    std::vector<std::string> revealed;
    void reveal(const std::string& path) override { revealed.push_back(path); }
};

}  // namespace vestrel::test
