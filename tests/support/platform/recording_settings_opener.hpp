/*
 * Appends each link to a list under a mutex and opens nothing.
 */
#pragma once
// RecordingSettingsOpener: the SettingsOpener double; records every link opened.

#include <mutex>
#include <string>
#include <vector>

#include "platform/settings_opener.hpp"

namespace vestrel {

class RecordingSettingsOpener final : public SettingsOpener {
public:
    void open(const std::string& link) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(link);
    }
    // Returns a copy, so a test can go through it while another thread adds links.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace vestrel
