#pragma once
// FileSizeLimit: a full disk for the tests. While it lives, the process may
// not grow any file past `bytes` (RLIMIT_FSIZE) and SIGXFSZ is ignored, so a
// write past the limit writes what fits and then fails (EFBIG), as a write to
// a disk that fills part-way does. The limit and the signal's handling are
// restored when it goes. The limit is the whole process's: keep it short.

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>

namespace vestrel::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(bytes);
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = SIG_DFL;
};

}  // namespace vestrel::test
