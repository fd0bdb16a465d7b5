/*
 * Handles files made of lines. Folders, whole-file reads and atomic writes are passed on to
 * PrivateFiles, while appending a line, reading the last lines and cutting text into lines are
 * done here. System errors come back as results with the path and the system's text. readLastLines
 * and nonEmptyLines both pass over empty lines, so they agree on what counts as a line.
 */
#include "agents/private_file.hpp"

// GCC 12 at -O3 reports a false overlap in std::string's operator+ with a
// literal (its bug 105329); the messages built below are plain concatenations.
#pragma GCC diagnostic ignored "-Wrestrict"

#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>

namespace vestrel {
namespace {

Error systemError(const std::string& what, const std::filesystem::path& path, int code) {
    return makeError(what + " \"" + path.string() + "\": " + std::strerror(code));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over and leaves -1 behind, so the destructor doesn't close it a second
    // time.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// write may take fewer bytes than offered, so the rest is offered again. After a false, some of
// the bytes may already be in the file.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

// Folders, whole-file reads and atomic writes are the platform's private files;
// only the line append that repairs a cut-off last line is the run log's own.
Result<void> makePrivateFolder(const std::filesystem::path& folder) { return PrivateFiles::ensureDirectory(folder); }

Result<std::string> readWholeFile(const std::filesystem::path& file) {
    auto contents = PrivateFiles::read(file);
    if (!contents) return contents.error();
    // A good result without contents becomes an error here, so callers get either text or a
    // failure.
    if (!*contents) return makeError("Couldn't open \"" + file.string() + "\": " + std::strerror(ENOENT));
    return std::move(**contents);
}

Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    return PrivateFiles::write(file, bytes);
}

// `line` must bring its own line feed; none is added after it.
Result<void> appendLine(const std::filesystem::path& file, std::string_view line) {
    // Reading is needed too, for the look at the last byte. O_APPEND puts each write at the
    // current end, and O_NOFOLLOW refuses a symbolic link as the file itself.
    Descriptor fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) return writeFileAtomically(file, line);
        return systemError("Couldn't open", file, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError("Couldn't inspect", file, errno);
    std::string bytes;
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, info.st_size - 1) != 1) return systemError("Couldn't read", file, errno);
        if (last != '\n') bytes += '\n';  // end the cut-off line first
    }
    bytes += line;
    if (!writeAll(fd.get(), bytes)) return systemError("Couldn't write", file, errno);
    // Closed by hand because the destructor would drop an error that close reports.
    if (::close(fd.release()) != 0) return systemError("Couldn't close", file, errno);
    return {};
}

Result<FileTail> readLastLines(const std::filesystem::path& file, std::size_t count, std::size_t maxBytes) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return systemError("Couldn't open", file, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError("Couldn't inspect", file, errno);
    if (!S_ISREG(info.st_mode)) return makeError("\"" + file.string() + "\" isn't a file.");
    const auto size = static_cast<std::size_t>(info.st_size);
    // The scan stops at this offset: 100 bytes with a maxBytes of 40 give 60, a file within the
    // bound gives 0.
    const std::size_t floor = size > maxBytes ? size - maxBytes : 0;

    constexpr std::size_t blockSize = 64 * 1024;
    std::vector<std::string> blocks;  // from the end backwards
    std::size_t position = size;
    std::size_t lines = 0;
    // Lives outside the loop because a line may span two blocks.
    bool lineHasText = false;
    std::optional<std::size_t> start;  // where the kept text begins
    while (!start && position > floor) {
        const std::size_t length = std::min(blockSize, position - floor);
        std::string block(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd.get(), block.data() + done, length - done,
                                        static_cast<off_t>(position - length + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return systemError("Couldn't read", file, errno);
            if (got == 0) return makeError("\"" + file.string() + "\" became shorter while it was read.");
            done += static_cast<std::size_t>(got);
        }
        position -= length;
        for (std::size_t i = length; i-- > 0;) {
            if (block[i] != '\n') {
                lineHasText = true;
                continue;
            }
            // Going backwards, a line is counted at the feed before it, once text was seen. For
            // "a\nb\nc\n" and a count of 2, the feed at 5 counts nothing, the one at 3 counts c,
            // the one at 1 counts b, and the kept text starts at 2.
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
    // A file with too few lines to reach the count, and within the byte bound, is given whole.
    tail.wholeFile = !start && floor == 0;
    std::string text;
    text.reserve(size - position);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) text += *block;
    if (!start && floor > 0) {
        // Cut at the byte bound: begin with the first whole line after it.
        const std::size_t feed = text.find('\n');
        from = feed == std::string::npos ? size : position + feed + 1;
    }
    // `from` is an offset in the file, while `text` begins at `position`; the difference is the
    // index in the text.
    tail.text = text.substr(std::min(text.size(), from - position));
    return tail;
}

// The views point into `text`, so its owner must outlive them. A last line without a feed is
// included.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace vestrel
