#pragma once
// Small file operations for the host's private data files: folders are made
// 0700, files 0600, symbolic links at the file's own name are never followed,
// and whole-file writes go to a temporary file that is renamed into place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vestrel {

// Makes the folder and any missing parents (each new one 0700).
Result<void> makePrivateFolder(const std::filesystem::path& folder);

// The whole file, or an error (a missing file included).
Result<std::string> readWholeFile(const std::filesystem::path& file);

// Replaces the file with `bytes` atomically (0600; data synced before the rename).
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Appends `line` (which ends with a line feed) in one write. When the file
// doesn't end with a line feed (a line cut off by a crash), one goes first so
// the cut line can't swallow this one. A missing file is created atomically.
Result<void> appendLine(const std::filesystem::path& file, std::string_view line);

// The end of a file: its last `count` non-empty lines (with what lies
// between them), read backwards in blocks so the file's size never matters,
// and never more than `maxBytes` of it (then starting at a line's start).
struct FileTail {
    std::string text;
    bool wholeFile = false;  // nothing before `text` was left unread
};
Result<FileTail> readLastLines(const std::filesystem::path& file, std::size_t count, std::size_t maxBytes);

// The non-empty lines of `text`, split at line feeds.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

}  // namespace vestrel
