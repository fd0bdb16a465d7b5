/*
 * Starts the program at login by keeping a desktop entry in the user's autostart folder.
 * Registering escapes the executable's path for the Exec line and puts the whole entry in place
 * with a rename; unregistering deletes the file, and the status is simply whether the file exists.
 * All three touch the disk and assert that they are not on the main actor.
 */
#include "platform/login_items.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/main_actor.hpp"

namespace vestrel {
namespace {

std::string errnoText() { return std::strerror(errno); }

// Writes the text to a fresh file beside the target, then renames it over.
Result<void> writeAtomically(const std::filesystem::path& target, const std::string& text) {
    std::random_device random;
    auto temporary = target;
    temporary += ".tmp-" + std::to_string(random());
    // O_EXCL makes the open fail if the name is already taken, so an existing file or link is
    // never written through.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return makeError("Couldn't write " + temporary.string() + ": " + errnoText());
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The data is synced before the rename, so that a crash afterwards doesn't leave the target's
    // name on an incomplete file. The sync runs even after a failed write, but can't turn it into
    // a success.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // The reason is saved first because unlink may change errno.
        std::string why = errnoText();
        ::unlink(temporary.c_str());
        return makeError("Couldn't write " + target.string() + ": " + why);
    }
    return {};
}

std::filesystem::path defaultConfigHome() {
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config";
}

std::string thisExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path isn't reported here; desktopExecValue() turns it down as not absolute when the
    // item is registered.
    return error ? std::string() : path.string();
}

}  // namespace

Result<std::string> desktopExecValue(const std::string& program) {
    if (program.empty() || program.front() != '/') return makeError("The program path must be absolute.");
    // The length is given because the set includes a NUL, which would otherwise end the string
    // early.
    if (program.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        return makeError("The program path holds a line break, which an autostart entry can't hold.");
    }
    // Inside double quotes, ", `, $ and \ take a backslash; then the value as a
    // whole escapes each backslash again, and % becomes %% (field codes).
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The second pass works on the quoted text, so the backslashes added above are doubled too.
    // The path /opt/a$b%c is first quoted as "/opt/a\$b%c" and ends up as "/opt/a\\$b%%c"; a
    // single backslash in the path becomes four.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    return value;
}

XdgAutostart::XdgAutostart(std::filesystem::path configHome, std::string executable)
    : configHome_(std::move(configHome)), executable_(std::move(executable)) {}

std::filesystem::path XdgAutostart::entryPath() const { return configHome_ / "autostart" / kFileName; }

Result<void> XdgAutostart::registerItem() {
    assertNotOnMainActor("Registering the login item");
    auto exec = desktopExecValue(executable_);
    if (!exec) return exec.error();
    std::error_code error;
    std::filesystem::create_directories(entryPath().parent_path(), error);
    if (error) return makeError("Couldn't make " + entryPath().parent_path().string() + ": " + error.message());
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vestrel Host\n"
        "Comment=Keeps this computer reachable from your devices\n"
        "Exec=" + *exec + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return writeAtomically(entryPath(), entry);
}

Result<void> XdgAutostart::unregisterItem() {
    assertNotOnMainActor("Removing the login item");
    // An entry that is already gone counts as removed, so calling this twice succeeds.
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
        return makeError("Couldn't remove " + entryPath().string() + ": " + errnoText());
    }
    return {};
}

LoginItemStatus XdgAutostart::status() const {
    assertNotOnMainActor("Reading the login item");
    std::error_code error;
    // Only the file's presence counts, not its contents. If the check itself fails, exists() gives
    // false and the item is reported as not registered.
    return std::filesystem::exists(entryPath(), error) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

std::shared_ptr<LoginItems> systemLoginItems() {
    return std::make_shared<XdgAutostart>(defaultConfigHome(), thisExecutable());
}

}  // namespace vestrel
