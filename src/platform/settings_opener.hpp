#pragma once
// SettingsOpener: opens a pane of the system's settings by its link. This
// desktop has no counterpart for the panes the host names, so the system
// opener logs the request and opens nothing. Its test double
// lives in tests/support.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vestrel {

class SettingsOpener {
public:
    virtual ~SettingsOpener() = default;
    virtual void open(const std::string& link) = 0;
};

class LoggingSettingsOpener final : public SettingsOpener {
public:
    void open(const std::string& link) override;
};

// The Linux backend, made afresh; its owner keeps it and passes it on.
std::shared_ptr<SettingsOpener> systemSettingsOpener();

}  // namespace vestrel
