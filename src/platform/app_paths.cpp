/*
 * Works out the host's folders from the environment, read anew at each call, so a changed variable
 * shows at once. Nothing is created on disk.
 */
#include "platform/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vestrel::AppPaths {
namespace {

constexpr const char* folderName = "Quintar Host";

std::filesystem::path home() {
    // An empty HOME counts as unset; the user database comes next, then the root folder.
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path fromEnvironment(const char* name, const char* fallbackBelowHome) {
    // The test for a leading slash also turns down an empty value.
    if (const char* value = std::getenv(name); value && *value == '/') return value;
    return home() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path applicationSupport() { return dataHome() / folderName; }
std::filesystem::path configDirectory() { return configHome() / folderName; }

}  // namespace vestrel::AppPaths
