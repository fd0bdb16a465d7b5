#pragma once
// Files that hold secrets, settings or the run log: folders 0700, files 0600,
// every whole-file write to a temporary file in the same folder that is synced
// and then renamed over the old one, so a crash leaves either the old or the
// new contents. The last folder and the files themselves are never followed
// when they are symbolic links (O_NOFOLLOW).
//
// Files are opened without blocking and used only when they are regular
// files: a FIFO, device or folder in a file's place is damage. It is moved
// aside under a name of its own ("<name>.unreadable-<time>", the newest three
// kept) and logged, and the file then counts as missing.
//
// A temporary left by a crash is named ".<name>.tmp-<random>"; stores remove
// them with removeStaleTemporaries before they first read their folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vestrel::PrivateFiles {

// Creates the folder and any missing parents with mode 0700; tightens an
// existing folder to 0700. Refuses a folder that is a symbolic link.
Result<void> ensureDirectory(const std::filesystem::path& directory);

// The file's contents, or none when it doesn't exist (or was damage and has
// been moved aside).
Result<std::optional<std::string>> read(const std::filesystem::path& file);

// Replaces the file's contents atomically (creating the file when missing).
Result<void> write(const std::filesystem::path& file, std::string_view contents);

// Creates the file atomically only when it doesn't exist: false when it does.
Result<bool> create(const std::filesystem::path& file, std::string_view contents);

// Removes the file; false when it wasn't there.
Result<bool> remove(const std::filesystem::path& file);

// Appends `line` (which ends with a line feed) in one write. When the file
// doesn't end with a line feed (a line cut off by a crash), one goes first so
// the cut line can't swallow this one. A missing file is created atomically.
// An append that fails (a full disk) leaves the file as it was before it.
Result<void> appendLine(const std::filesystem::path& file, std::string_view line);

// The end of a file: its last `count` non-empty lines (with what lies
// between them), read backwards in blocks so the file's size never matters,
// and never more than `maxBytes` of it (then starting at a line's start).
// A missing file is an empty tail.
struct FileTail {
    std::string text;
    bool wholeFile = false;  // nothing before `text` was left unread
};
Result<FileTail> readLastLines(const std::filesystem::path& file, std::size_t count, std::size_t maxBytes);

// The non-empty lines of `text`, split at line feeds.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// Moves a damaged file aside under a new name and keeps only the newest
// `keptCopies` of its kind; the new name.
Result<std::filesystem::path> setAside(const std::filesystem::path& file);
// The name a copy of `name` set aside now gets: "<name>.unreadable-<UTC
// time to the nanosecond>", which sorts by time.
std::string setAsideName(const std::string& name);
inline constexpr std::size_t keptCopies = 3;

// Removes temporaries that a crash left behind for this file.
void removeStaleTemporaries(const std::filesystem::path& file);
// Removes every temporary in the folder: for folders that only one store uses.
void removeAllStaleTemporaries(const std::filesystem::path& folder);

// The names in the folder (none when it can't be listed).
std::vector<std::string> names(const std::filesystem::path& folder);

// Largest file read: the stores are small; anything bigger is damage.
inline constexpr std::size_t maximumSize = 16 * 1024 * 1024;

}  // namespace vestrel::PrivateFiles
