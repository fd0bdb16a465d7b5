/*
 * Runs the `trayer` panel as a child process on a chosen display, so that a test has a system
 * tray, and ends it again.
 */
#include "support/tray_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string_view>
#include <vector>

extern char** environ;

namespace vestrel::test {

bool TrayHost::start() {
    if (pid_ > 0) return true;
    std::vector<std::string> args{"trayer", "--edge", "top", "--align", "right", "--height", "32",
                                  "--SetDockType", "true", "--expand", "true"};
    if (panelWidth_ > 0) {
        args.insert(args.end(), {"--widthtype", "pixel", "--width", std::to_string(panelWidth_)});
    } else {
        args.insert(args.end(), {"--widthtype", "request"});
    }
    // These pointers borrow from `args`, which must not change after this.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> texts;
    for (char** entry = environ; *entry; ++entry) {
        // The inherited DISPLAY is left out, so the one added below is the only entry.
        if (std::string_view(*entry).rfind("DISPLAY=", 0) != 0) texts.emplace_back(*entry);
    }
    texts.push_back("DISPLAY=" + display_);
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // On failure the value of `pid_` is unspecified, so it is cleared for the checks in start and
    // stop.
    if (::posix_spawnp(&pid_, "trayer", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0;
}

void TrayHost::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waits until the child has exited, which also keeps it from staying behind as a zombie.
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
}

}  // namespace vestrel::test
