/*
 * Reads, replaces, appends to and removes small files, refusing to open one through a link. The
 * file operations open the parent folder first and work on names relative to that descriptor, so
 * their steps stay in one folder even if its path changes. write and create fill a flushed
 * temporary and then rename or link it into place, while appendLine writes into the existing file.
 * When a file is opened for reading or appending, anything that isn't a regular file is moved
 * aside and counts as missing. ensureDirectory prepares the folder; the others expect it to exist.
 */
#include "platform/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>
#include <vector>

#include "base/log.hpp"

namespace vestrel::PrivateFiles {
namespace {

// "\"" + path.string() trips a false -Wrestrict in GCC 12's optimised string
// insert; building the text by appending avoids it.
std::string quotedPath(const std::filesystem::path& path) {
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

namespace fs = std::filesystem;

// Closes its descriptor on every way out. It can be moved but not copied, as two owners would
// close the same number twice; -1 means it holds nothing.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor no longer closes
    // it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The code is passed in because errno may change before the text is built; it is kept in the Error
// beside its description.
Error failure(const std::string& what, const fs::path& path, int code) {
    return Error{what + " \"" + path.string() + "\": " + std::system_category().message(code) + ".", code};
}

// Returns a bare descriptor that the caller must close; the callers here wrap it in a Descriptor
// at once. O_NOFOLLOW applies to the last component only, so the folders above it may be links.
Result<int> openDirectory(const fs::path& directory) {
    // The parent path of a bare file name is empty, which stands for the current folder.
    const fs::path path = directory.empty() ? fs::path(".") : directory;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return makeError(quotedPath(path) + " is a symbolic link or not a folder; refusing to use it.");
        return failure("Couldn't open the folder", path, errno);
    }
    return fd;
}

std::string temporaryPrefix(const std::string& name) { return "." + name + ".tmp-"; }

// Twelve hex digits use 48 of the 64 random bits, the lowest four first: a value ending in 0x3a
// begins the suffix with "a3". A clash does no harm, since O_EXCL refuses a name that is taken.
// Each thread has its own generator, so no lock is needed.
std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string suffix;
    auto value = generator();
    for (int i = 0; i < 12; ++i, value >>= 4) suffix += digits[value & 15];
    return temporaryPrefix(name) + suffix;
}

// write may take fewer bytes than it was offered, so the loop goes on from where it stopped. The
// flush comes before the file gets its final name; otherwise a crash could leave that name on a
// file without its contents.
Result<void> writeAll(int fd, std::string_view contents, const fs::path& path) {
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure("Couldn't write", path, errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return failure("Couldn't flush", path, errno);
    return {};
}

// Writes a new 0600 temporary beside the file and returns its name.
Result<std::string> writeTemporary(int directory, const fs::path& file, std::string_view contents) {
    const std::string name = temporaryName(file.filename().string());
    Descriptor fd(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return failure("Couldn't create a temporary file for", file, errno);
    // The umask may have taken bits from the mode given to openat; fchmod isn't subject to it.
    auto written = ::fchmod(fd.get(), 0600) == 0 ? writeAll(fd.get(), contents, file)
                                                  : Result<void>(failure("Couldn't protect", file, errno));
    if (!written) {
        ::unlinkat(directory, name.c_str(), 0);
        return written.error();
    }
    return name;
}

std::string setAsidePrefix(const std::string& name) { return name + ".unreadable-"; }

// closedir closes what fdopendir was given, so the listing takes a duplicate and the caller's
// descriptor stays open. Duplicates share one read position, hence the rewind: without it a second
// listing would begin where the first ended. The view given to visit is good only during that
// call, so a visitor that keeps a name must copy it. A folder that can't be listed looks empty.
template <class Visit>
void forEachName(int directory, Visit visit) {
    const int listed = ::dup(directory);
    if (listed < 0) return;
    DIR* listing = ::fdopendir(listed);  // takes the duplicate
    if (!listing) {
        ::close(listed);
        return;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") visit(name);
    }
    ::closedir(listing);
}

// Keeps only the newest copies set aside for `name` (their names sort by time).
void pruneSetAside(int directory, const fs::path& folder, const std::string& name) {
    const std::string prefix = setAsidePrefix(name);
    std::vector<std::string> copies;
    forEachName(directory, [&](std::string_view entry) {
        if (entry.starts_with(prefix)) copies.emplace_back(entry);
    });
    if (copies.size() <= keptCopies) return;
    std::sort(copies.begin(), copies.end());
    // With the oldest first, this leaves just the copies that must go: if keptCopies were 3, five
    // copies would shrink to the first two.
    copies.resize(copies.size() - keptCopies);
    for (const auto& old : copies) {
        std::error_code ignored;
        fs::remove_all(folder / old, ignored);  // a folder set aside may hold files; links aren't followed
    }
}

Result<fs::path> setAsideAt(int directory, const fs::path& file) {
    const std::string name = file.filename().string();
    const std::string base = setAsideName(name);
    std::string aside = base;
    for (int again = 2;; ++again) {
        // RENAME_NOREPLACE keeps an earlier copy from being overwritten. When the name is taken,
        // the next tries end in "-2", "-3" and so on up to "-100"; after that, or on another
        // error, the file stays where it is.
        if (::renameat2(directory, name.c_str(), directory, aside.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST || again > 100) return failure("Couldn't move aside", file, errno);
        aside = base + "-" + std::to_string(again);
    }
    ::fsync(directory);
    // Runs after the move, so the new copy is counted among those to keep.
    pruneSetAside(directory, file.parent_path(), name);
    return file.parent_path() / aside;
}

// What isn't a regular file can't be one of the host's files: it is moved
// aside so the store can start afresh. None when it was; else why not.
Result<std::optional<Descriptor>> damaged(int directory, const fs::path& file, const char* what) {
    auto aside = setAsideAt(directory, file);
    if (!aside) {
        hostLog().error("{} is {}, not a file, and can't be moved aside: {}", quotedPath(file), what,
                        aside.error().message);
        return makeError(quotedPath(file) + " is " + what + ", not a file. Move it away and start again.");
    }
    hostLog().error("{} was {}, not a file; it is moved aside as {} and the store starts afresh", quotedPath(file),
                    what, quotedPath(*aside));
    // The same answer as for a missing file, which is how the callers of openStored come to start
    // afresh.
    return std::optional<Descriptor>();
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

// Opens a stored file without blocking (a FIFO would wait for a writer
// forever) and without following a link. None when it is missing, or was
// damage that has been moved aside.
Result<std::optional<Descriptor>> openStored(int directory, const fs::path& file, int flags) {
    Descriptor fd(::openat(directory, file.filename().c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<Descriptor>();
        if (errno == ELOOP) return makeError(quotedPath(file) + " is a symbolic link; refusing to use it.");
        // EISDIR comes from opening a folder for writing. A folder opened for reading gets past
        // this point and is caught by the file type check below.
        if (errno == EISDIR) return damaged(directory, file, "a folder");
        if (errno == ENXIO) return damaged(directory, file, "a device or FIFO");
        return failure("Couldn't open", file, errno);
    }
    struct stat info {};
    // Asks about the open descriptor, not the name, so the answer holds for what will really be
    // read or written.
    if (::fstat(fd.get(), &info) != 0) return failure("Couldn't inspect", file, errno);
    if (!S_ISREG(info.st_mode)) {
        ::close(fd.release());
        return damaged(directory, file, kindOf(info.st_mode));
    }
    return std::optional<Descriptor>(std::move(fd));
}

}  // namespace

// The stamp is in UTC with fixed-width fields, so names sorted as text are sorted by time, which
// pruneSetAside relies on. The fraction is padded to nine digits: 5 ms is 5,000,000 ns and prints
// as ".005000000"; without the zeros it would sort after 40 ms.
std::string setAsideName(const std::string& name) {
    const auto now = std::chrono::system_clock::now();
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%09lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(nanoseconds));
    return setAsidePrefix(name) + stamp;
}

// Takes whatever has that name, a regular file too, and returns its new path. A missing file is an
// error here.
Result<fs::path> setAside(const fs::path& file) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    return setAsideAt(dir.get(), file);
}

Result<void> ensureDirectory(const fs::path& directory) {
    if (directory.empty()) return makeError("No folder was given.");
    fs::path partial;
    for (const auto& part : directory) {
        // For "/a/b" the steps are "/", "/a" and "/a/b". Those that exist answer EEXIST and pass;
        // if one isn't a folder, the next mkdir or openDirectory fails.
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failure("Couldn't create", partial, errno);
    }
    auto fd = openDirectory(directory);
    if (!fd) return fd.error();
    Descriptor owned(*fd);
    struct stat info {};
    if (::fstat(owned.get(), &info) != 0) return failure("Couldn't inspect", directory, errno);
    // Owner and mode are checked for the last folder only. Both the check and the change go
    // through the open descriptor, so they concern the same folder even if the name is reused
    // meanwhile.
    if (info.st_uid != ::geteuid()) return makeError(quotedPath(directory) + " belongs to another user.");
    if ((info.st_mode & 0777) != 0700 && ::fchmod(owned.get(), 0700) != 0)
        return failure("Couldn't make private", directory, errno);
    return {};
}

// An empty optional means that the file was missing or was moved aside; an empty file gives an
// empty string instead.
Result<std::optional<std::string>> read(const fs::path& file) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    auto opened = openStored(dir.get(), file, O_RDONLY);
    if (!opened) return opened.error();
    if (!*opened) return std::optional<std::string>();
    const Descriptor& fd = **opened;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure("Couldn't inspect", file, errno);
    // Refuses a large file before reading it. The check in the loop below is for a file that grows
    // after this; exactly maximumSize bytes pass both.
    if (static_cast<std::size_t>(info.st_size) > maximumSize)
        return makeError(quotedPath(file) + " is too large to be one of the host's files.");
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure("Couldn't read", file, errno);
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > maximumSize) return makeError(quotedPath(file) + " grew too large while reading.");
    }
    return std::optional<std::string>(std::move(contents));
}

// rename swaps the name in one step, so a reader finds the old contents or the new, not a mixture.
// The result is a new file: a descriptor opened earlier still shows the old one.
Result<void> write(const fs::path& file, std::string_view contents) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    auto temporary = writeTemporary(dir.get(), file, contents);
    if (!temporary) return temporary.error();
    if (::renameat(dir.get(), temporary->c_str(), dir.get(), file.filename().c_str()) != 0) {
        // Kept before the clean-up, as unlinkat may change errno.
        const int code = errno;
        ::unlinkat(dir.get(), temporary->c_str(), 0);
        return failure("Couldn't replace", file, code);
    }
    ::fsync(dir.get());
    return {};
}

// False means that the name was taken: the file there is left as it is and the new contents are
// dropped with the temporary.
Result<bool> create(const fs::path& file, std::string_view contents) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    auto temporary = writeTemporary(dir.get(), file, contents);
    if (!temporary) return temporary.error();
    // A hard link fails when the name exists, so two writers can't both create.
    const int linked = ::linkat(dir.get(), temporary->c_str(), dir.get(), file.filename().c_str(), 0);
    const int code = errno;
    ::unlinkat(dir.get(), temporary->c_str(), 0);
    if (linked != 0) {
        if (code == EEXIST) return false;
        return failure("Couldn't create", file, code);
    }
    ::fsync(dir.get());
    return true;
}

// False means that there was nothing to remove. A link is removed itself, not its target, and a
// folder is an error.
Result<bool> remove(const fs::path& file) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    if (::unlinkat(dir.get(), file.filename().c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        return failure("Couldn't remove", file, errno);
    }
    ::fsync(dir.get());
    return true;
}

// Adds no newline after the line, so callers should pass one with it; if they don't, the next
// append puts it in first.
Result<void> appendLine(const fs::path& file, std::string_view line) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    // Opened for reading too, because the last byte is looked at before writing.
    auto opened = openStored(dir.get(), file, O_RDWR | O_APPEND);
    if (!opened) return opened.error();
    if (!*opened) return write(file, line);
    Descriptor fd(std::move(**opened));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure("Couldn't inspect", file, errno);
    // A write that fails part-way is cut back to this size, so a failed
    // append never leaves a fragment for the next one to end.
    const off_t before = info.st_size;
    std::string bytes;
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, info.st_size - 1) != 1) return failure("Couldn't read", file, errno);
        // If the file ends in "abc" and the line is "def\n", then "\ndef\n" is written, so the two
        // don't run together.
        if (last != '\n') bytes += '\n';  // end the cut-off line first
    }
    bytes += line;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            // Built before the truncation, which may change errno.
            Error failed = failure("Couldn't write", file, errno);
            while (::ftruncate(fd.get(), before) != 0) {
                if (errno == EINTR) continue;
                failed.message += " Its cut-off end couldn't be removed either: " +
                                  std::system_category().message(errno) + ".";
                break;
            }
            return failed;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // close can still report a failed write, so its result is checked. Releasing first keeps the
    // destructor from closing the same number again.
    if (::close(fd.release()) != 0) return failure("Couldn't close", file, errno);
    return {};
}

// Reads blocks from the end backwards until count lines with text are found or maxBytes is used
// up, so a long file isn't read whole. The size is taken once, and what is appended later is left
// out. Empty lines don't count towards count but stay in the text.
Result<FileTail> readLastLines(const fs::path& file, std::size_t count, std::size_t maxBytes) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    auto opened = openStored(dir.get(), file, O_RDONLY);
    if (!opened) return opened.error();
    if (!*opened) return FileTail{{}, true};
    const Descriptor& fd = **opened;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure("Couldn't inspect", file, errno);
    const auto size = static_cast<std::size_t>(info.st_size);
    // The lowest offset that may be read: 100 bytes with maxBytes 40 give 60, and a file within
    // the bound gives 0.
    const std::size_t floor = size > maxBytes ? size - maxBytes : 0;

    constexpr std::size_t blockSize = 64 * 1024;
    std::vector<std::string> blocks;  // from the end backwards
    std::size_t position = size;
    std::size_t lines = 0;
    // This and lines carry over from block to block, so a line split between two blocks is counted
    // once.
    bool lineHasText = false;
    std::optional<std::size_t> start;  // where the kept text begins
    while (!start && position > floor) {
        // The block nearest the floor may be shorter: 150 KiB above it are read as 64, 64 and 22
        // KiB.
        const std::size_t length = std::min(blockSize, position - floor);
        std::string block(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd.get(), block.data() + done, length - done,
                                        static_cast<off_t>(position - length + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return failure("Couldn't read", file, errno);
            if (got == 0) return makeError(quotedPath(file) + " became shorter while it was read.");
            done += static_cast<std::size_t>(got);
        }
        position -= length;
        for (std::size_t i = length; i-- > 0;) {
            if (block[i] != '\n') {
                lineHasText = true;
                continue;
            }
            // A line is counted at the newline before it. In "a\nb\nc\n" with count 2, the last
            // newline ends no text yet, the one at 3 counts "c" and the one at 1 counts "b", so
            // start is 2 and "b\nc\n" is kept.
            if (lineHasText && ++lines == count) {
                start = position + i + 1;
                break;
            }
            lineHasText = false;
        }
        blocks.push_back(std::move(block));
    }
    FileTail tail;
    std::size_t from = start.value_or(position);
    // The first line has no newline before it and isn't counted. Asking for 3 lines of that same
    // text therefore leaves start empty, and the whole file is returned.
    tail.wholeFile = !start && floor == 0;
    std::string text;
    text.reserve(size - position);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) text += *block;
    if (!start && floor > 0) {
        // Cut at the byte bound: begin with the first whole line after it.
        const std::size_t feed = text.find('\n');
        // With a floor of 60 and the first newline at 4 in the text, the kept part begins at 65.
        // Without a newline no whole line fits, and the result is empty.
        from = feed == std::string::npos ? size : position + feed + 1;
    }
    tail.text = text.substr(std::min(text.size(), from - position));
    return tail;
}

// The views point into text, which must outlive them. "a\n\nb" gives "a" and "b": the last line
// needs no newline.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Clears what an interrupted write left behind. Only the name is looked at, so call it while
// nobody is writing this file: a temporary in use would go too.
void removeStaleTemporaries(const fs::path& file) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return;
    Descriptor dir(*directory);
    const std::string prefix = temporaryPrefix(file.filename().string());
    forEachName(dir.get(), [&](std::string_view name) {
        if (name.starts_with(prefix)) ::unlinkat(dir.get(), std::string(name).c_str(), 0);
    });
}

// As above for every file in the folder, so no write may be under way in it.
void removeAllStaleTemporaries(const fs::path& folder) {
    auto directory = openDirectory(folder);
    if (!directory) return;
    Descriptor dir(*directory);
    forEachName(dir.get(), [&](std::string_view name) {
        if (name.starts_with(".") && name.find(".tmp-") != std::string_view::npos)
            ::unlinkat(dir.get(), std::string(name).c_str(), 0);
    });
}

// Hidden names and subfolders are included, in the order the system lists them. A folder that
// can't be opened gives an empty list, not an error.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    auto directory = openDirectory(folder);
    if (!directory) return found;
    Descriptor dir(*directory);
    forEachName(dir.get(), [&](std::string_view name) { found.emplace_back(name); });
    return found;
}

}  // namespace vestrel::PrivateFiles
