/*
 * Starts an Xvfb process and learns its display number through a pipe, where -displayfd 3 makes
 * the server write it followed by a newline. The constructor blocks until that line is complete,
 * the pipe closes or 10 s pass without a byte.
 */
#include "support/private_xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vestrel::test {

PrivateXvfb::PrivateXvfb(int width, int height) {
    int pipe[2];
    // Close-on-exec keeps the pipe's own ends out of the server; it gets only the copy on
    // descriptor 3.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0",
                                  std::to_string(width) + "x" + std::to_string(height) + "x24",
                                  "-nolisten", "tcp", "-noreset", "+extension", "RANDR"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // 0 stands for no child, both in the read loop and in stop.
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // With the parent's write end closed, a server that exits early ends the loop through end of
    // file.
    std::string number;
    pollfd entry{pipe[0], POLLIN, 0};
    char c;
    while (pid_ && ::poll(&entry, 1, 10000) > 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (!number.empty()) name_ = ":" + number;
}

PrivateXvfb::~PrivateXvfb() { stop(); }

// Zeroing pid_ after the reaping makes a second call, such as the destructor's, do nothing.
void PrivateXvfb::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
}

}  // namespace vestrel::test
