/*
 * Reads system files and folder listings below a chosen root and turns their text into numbers.
 * Both read and list pass their path through resolve first. parseSysfsNumber accepts the optional
 * that read returns, so an absent file simply becomes an absent number.
 */
#include "platform/root_folder.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace vestrel {

RootFolder::RootFolder(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path RootFolder::resolve(const std::string& path) const {
    std::filesystem::path relative(path);
    // Appending an absolute path would replace root_, so the leading slash is dropped:
    // "/etc/hostname" under "/fixture" becomes "/fixture/etc/hostname".
    return root_ / relative.relative_path();
}

std::optional<std::string> RootFolder::read(const std::string& path, std::size_t maxBytes) const {
    auto full = resolve(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(full, error)) return std::nullopt;
    std::ifstream in(full, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(maxBytes));
    // A file shorter than maxBytes sets eofbit and failbit but not badbit, so it still counts as
    // read.
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::vector<std::string> RootFolder::list(const std::string& path) const {
    std::vector<std::string> names;
    std::error_code error;
    // An error partway ends the loop and keeps the names gathered so far.
    for (std::filesystem::directory_iterator it(resolve(path), error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string trimmed(std::string text, std::string_view characters) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::optional<long long> parseSysfsNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string value = trimmed(*text);
    // from_chars would accept a minus sign, so the first character must be a digit.
    if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
    long long number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // For "12.5" parsing stops at the dot, short of the end, so the result is absent.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

}  // namespace vestrel
