/*
 * Stands in for a settings opener by writing the requested link to the log and opening nothing.
 */
#include "platform/settings_opener.hpp"

#include "base/log.hpp"

namespace vestrel {

void LoggingSettingsOpener::open(const std::string& link) {
    hostLog().info("The settings pane {} has no counterpart on this desktop; not opened", link);
}

std::shared_ptr<SettingsOpener> systemSettingsOpener() {
    return std::make_shared<LoggingSettingsOpener>();
}

}  // namespace vestrel
