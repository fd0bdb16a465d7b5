#pragma once
// Runs a baseline command-line tool (ffmpeg) as a child process and measures
// the CPU time it used, for benchmarks that compare against it in the same run.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vestrel::bench {

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// CPU time (user + system) of every child waited for so far.
inline double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's CPU time, all threads.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

class ChildProcess {
public:
    // Starts `argv` (looked up in PATH) with its output discarded; with
    // pipeInput its standard input is a pipe written by write(). Check
    // started() and error().
    ChildProcess(const std::vector<std::string>& argv, bool pipeInput) {
        signal(SIGPIPE, SIG_IGN);  // a child that quits early shows as a failed write
        int fds[2] = {-1, -1};
        if (pipeInput && pipe2(fds, O_CLOEXEC) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeInput) {
            posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (pipeInput) close(fds[0]);
        if (spawned != 0) {
            error_ = std::string(argv[0]) + ": " + std::strerror(spawned);
            pid_ = -1;
            if (pipeInput) close(fds[1]);
            return;
        }
        input_ = pipeInput ? fds[1] : -1;
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

    bool write(const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(input_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Closes its input and waits; the exit status (-1 when it didn't exit normally).
    int wait() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string error_;
};

}  // namespace vestrel::bench
