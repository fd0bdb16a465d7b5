#pragma once
// Where the host keeps its files, after the XDG base directory rules:
// Application Support is $XDG_DATA_HOME/Quintar Host (default
// ~/.local/share/Quintar Host), settings live in $XDG_CONFIG_HOME/Quintar Host
// (default ~/.config/Quintar Host). A relative XDG value is ignored, as the
// rules say. Tests point both variables at temporary folders.

#include <filesystem>

namespace vestrel::AppPaths {

std::filesystem::path dataHome();
std::filesystem::path configHome();
// $XDG_DATA_HOME/Quintar Host
std::filesystem::path applicationSupport();
// $XDG_CONFIG_HOME/Quintar Host
std::filesystem::path configDirectory();

}  // namespace vestrel::AppPaths
