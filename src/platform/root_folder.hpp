#pragma once
// RootFolder: reads the system's own files (sysfs, /etc) below a root folder.
// The host uses "/"; tests point one at a fixture tree. Reads never fail
// loudly: a missing or unreadable file is simply absent.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vestrel {

class RootFolder {
public:
    explicit RootFolder(std::filesystem::path root = "/");

    // The whole file at an absolute path below the root (at most maxBytes);
    // absent when it is missing, not a regular file or unreadable.
    std::optional<std::string> read(const std::string& path, std::size_t maxBytes = 64 * 1024) const;
    // The names of the entries of a folder, sorted; empty when it is missing.
    std::vector<std::string> list(const std::string& path) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path resolve(const std::string& path) const;
    std::filesystem::path root_;
};

// Trims these characters from both ends (by default white space and NUL).
std::string trimmed(std::string text, std::string_view characters = std::string_view(" \t\r\n\0", 5));

// A sysfs-style number: the trimmed text as a non-negative whole number;
// absent for empty, NUL-only, signed, fractional or out-of-range text.
std::optional<long long> parseSysfsNumber(const std::optional<std::string>& text);

}  // namespace vestrel
