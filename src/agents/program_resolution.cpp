/*
 * Turns a typed program text into a path that can be run, and converts between full paths and
 * their "~" form. resolveProgram trims the text, then either expands a tilde and tests that one
 * path, or joins the bare name to each folder of agentSearchPath in turn and takes the first that
 * passes isRunnableFile. homeDirectory feeds the search path and both tilde functions, so a
 * different HOME changes all of them together.
 */
#include "agents/program_resolution.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agents/unicode_text.hpp"

namespace vestrel {
namespace {

// Looks a user up in the password database; `name` empty means this user.
std::optional<std::string> passwordHome(const std::string& name) {
    // sysconf gives -1 when the system names no size; 16384 bytes are used then. The buffer holds
    // the strings `entry` points to, so the folder is copied into a string before returning.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(suggested > 0 ? suggested : 16384));
    passwd entry{};
    passwd* found = nullptr;
    const int rc = name.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // An unknown user is no error to these calls: they return 0 and leave `found` null, so both
    // have to be tested.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') return std::nullopt;
    return std::string(entry.pw_dir);
}

// The platform's path joining: exactly one "/" between folder and name.
std::string joinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    if (joined.empty()) return std::string(name);
    // Only the root can still end in a slash here: "/" and "git" give "/git", not "//git".
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::vector<std::string> pathComponents() {
    std::vector<std::string> components;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return components;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        std::string_view part = rest.substr(0, colon);
        // A shell reads an empty component, as in "/a::/b", as the current directory; here it is
        // dropped, and "/a" and "/b" remain.
        if (!part.empty()) components.emplace_back(part);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return components;
}

}  // namespace

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    return passwordHome("").value_or("/");
}

bool isRunnableFile(std::string_view path) {
    // A relative path would depend on the working directory. A relative PATH component such as
    // "bin" therefore stays in the search list but never yields a match.
    if (path.empty() || path.front() != '/') return false;
    // A string_view need not end in a null byte, which stat and access rely on.
    const std::string text(path);
    struct stat info {};
    if (stat(text.c_str(), &info) != 0) return false;  // also a broken link or a folder we can't look into
    // Folders usually carry the execute bit too, meaning they may be entered, so the access test
    // alone would let them through.
    if (S_ISDIR(info.st_mode)) return false;
    return access(text.c_str(), X_OK) == 0;
}

std::vector<std::string> agentSearchPath() {
    const std::string home = homeDirectory();
    std::vector<std::string> entries = {
        home + "/.local/bin",   home + "/.claude/local", "/opt/homebrew/bin",
        "/opt/homebrew/sbin",   "/usr/local/bin",        home + "/.bun/bin",
        home + "/.cargo/bin",   home + "/.npm-global/bin", home + "/bin",
    };
    std::vector<std::string> candidates = pathComponents();
    // Added even when PATH is unset, so the system's own programs are still found with a bare
    // environment.
    for (const char* system : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) candidates.emplace_back(system);
    for (auto& candidate : candidates) {
        if (candidate.empty()) continue;
        // The first place of a folder wins, which keeps the fixed ones ahead of PATH's order. The
        // comparison is by text: "/usr/bin/" and "/usr/bin" count as two entries.
        if (std::find(entries.begin(), entries.end(), candidate) != entries.end()) continue;
        entries.push_back(std::move(candidate));
    }
    return entries;
}

std::optional<std::string> resolveProgram(std::string_view program) {
    const std::string_view trimmed = trimmingWhiteSpace(program);
    if (trimmed.empty()) return std::nullopt;
    // A slash turns the search off: "bin/tool" is tested only as a path, and fails because it
    // isn't absolute.
    if (trimmed.find('/') != std::string_view::npos) {
        std::string path = expandingTilde(trimmed);
        if (isRunnableFile(path)) return path;
        return std::nullopt;
    }
    for (const auto& folder : agentSearchPath()) {
        std::string candidate = joinPath(folder, trimmed);
        if (isRunnableFile(candidate)) return candidate;  // as formed: not made canonical
    }
    return std::nullopt;
}

std::string expandingTilde(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const size_t slash = path.find('/');
    // For "~ann/x" the slash is at 4, so the three characters from 1 give "ann". For "~/x" the
    // name is empty and homeDirectory answers, which heeds HOME.
    const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::optional<std::string> home = user.empty() ? std::optional<std::string>(homeDirectory()) : passwordHome(user);
    if (!home) return std::string(path);
    std::string expanded = *home;
    if (slash != std::string_view::npos) {
        while (expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
        // With "/" as home, "~/x" must become "/x" and not "//x", since the rest brings its own
        // slash.
        if (expanded == "/") expanded.clear();
        expanded += path.substr(slash);
    }
    return expanded;
}

std::string abbreviatingWithTilde(std::string_view path) {
    std::string home = homeDirectory();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A home of "/" would match every absolute path, so nothing is abbreviated then.
    if (home.empty() || home == "/") return std::string(path);
    // substr stops at the end of a shorter path, which then simply compares unequal.
    if (path.substr(0, home.size()) != home) return std::string(path);
    const std::string_view rest = path.substr(home.size());
    if (!rest.empty() && rest.front() != '/') return std::string(path);  // "/home/annex" is not inside "/home/ann"
    std::string abbreviated = "~";
    abbreviated += rest;
    while (abbreviated.size() > 1 && abbreviated.back() == '/') abbreviated.pop_back();
    return abbreviated;
}

std::string lastPathComponent(std::string_view path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // Nothing but slashes was given, or nothing at all.
    if (end == 0) return path.empty() ? std::string() : std::string("/");
    // For "/a/bin//" `end` is 6, the slash before it is at 2, and the three characters from 3 give
    // "bin".
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(begin, end - begin));
}

}  // namespace vestrel
