#include "platform/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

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

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Error failure(const std::string& what, const fs::path& path, int code) {
    return makeError(what + " \"" + path.string() + "\": " + std::system_category().message(code) + ".");
}

Result<int> openDirectory(const fs::path& directory) {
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

std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string suffix;
    auto value = generator();
    for (int i = 0; i < 12; ++i, value >>= 4) suffix += digits[value & 15];
    return temporaryPrefix(name) + suffix;
}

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
    auto written = ::fchmod(fd.get(), 0600) == 0 ? writeAll(fd.get(), contents, file)
                                                  : Result<void>(failure("Couldn't protect", file, errno));
    if (!written) {
        ::unlinkat(directory, name.c_str(), 0);
        return written.error();
    }
    return name;
}

}  // namespace

Result<void> ensureDirectory(const fs::path& directory) {
    if (directory.empty()) return makeError("No folder was given.");
    fs::path partial;
    for (const auto& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failure("Couldn't create", partial, errno);
    }
    auto fd = openDirectory(directory);
    if (!fd) return fd.error();
    Descriptor owned(*fd);
    struct stat info {};
    if (::fstat(owned.get(), &info) != 0) return failure("Couldn't inspect", directory, errno);
    if (info.st_uid != ::geteuid()) return makeError(quotedPath(directory) + " belongs to another user.");
    if ((info.st_mode & 0777) != 0700 && ::fchmod(owned.get(), 0700) != 0)
        return failure("Couldn't make private", directory, errno);
    return {};
}

Result<std::optional<std::string>> read(const fs::path& file) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    Descriptor fd(::openat(dir.get(), file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        if (errno == ELOOP) return makeError(quotedPath(file) + " is a symbolic link; refusing to read it.");
        return failure("Couldn't open", file, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure("Couldn't inspect", file, errno);
    if (!S_ISREG(info.st_mode)) return makeError(quotedPath(file) + " isn't a regular file.");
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

Result<void> write(const fs::path& file, std::string_view contents) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return directory.error();
    Descriptor dir(*directory);
    auto temporary = writeTemporary(dir.get(), file, contents);
    if (!temporary) return temporary.error();
    if (::renameat(dir.get(), temporary->c_str(), dir.get(), file.filename().c_str()) != 0) {
        const int code = errno;
        ::unlinkat(dir.get(), temporary->c_str(), 0);
        return failure("Couldn't replace", file, code);
    }
    ::fsync(dir.get());
    return {};
}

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

void removeStaleTemporaries(const fs::path& file) {
    auto directory = openDirectory(file.parent_path());
    if (!directory) return;
    DIR* listing = ::fdopendir(*directory);  // takes the descriptor
    if (!listing) {
        ::close(*directory);
        return;
    }
    const std::string prefix = temporaryPrefix(file.filename().string());
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace vestrel::PrivateFiles
