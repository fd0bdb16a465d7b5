#pragma once
// Files that hold secrets or settings: folders 0700, files 0600, every write
// to a temporary file in the same folder that is synced and then renamed over
// the old one, so a crash leaves either the old or the new contents. The last
// folder and the files themselves are never followed when they are symbolic
// links (O_NOFOLLOW). A temporary left by a crash is named
// ".<name>.tmp-<random>" and is removed by removeStaleTemporaries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vestrel::PrivateFiles {

// Creates the folder and any missing parents with mode 0700; tightens an
// existing folder to 0700. Refuses a folder that is a symbolic link.
Result<void> ensureDirectory(const std::filesystem::path& directory);

// The file's contents, or none when it doesn't exist.
Result<std::optional<std::string>> read(const std::filesystem::path& file);

// Replaces the file's contents atomically (creating the file when missing).
Result<void> write(const std::filesystem::path& file, std::string_view contents);

// Creates the file atomically only when it doesn't exist: false when it does.
Result<bool> create(const std::filesystem::path& file, std::string_view contents);

// Removes the file; false when it wasn't there.
Result<bool> remove(const std::filesystem::path& file);

// Removes temporaries that a crash left behind for this file.
void removeStaleTemporaries(const std::filesystem::path& file);

// Largest file read: the stores are small; anything bigger is damage.
inline constexpr std::size_t maximumSize = 16 * 1024 * 1024;

}  // namespace vestrel::PrivateFiles
