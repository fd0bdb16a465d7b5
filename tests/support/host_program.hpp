#pragma once
// HostProgram: the built vestrel-host program running as its owner would run
// it, on a display the test owns, with a home and XDG folders of its own (so
// it reads and writes nothing of the machine's), its output kept in a file.
// Stopped politely (SIGTERM) on destruction, killed if it doesn't end.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vestrel::test {

class HostProgram {
public:
    // `program`: the executable; `home`: an empty folder that becomes $HOME,
    // with the XDG folders below it.
    HostProgram(std::filesystem::path program, std::filesystem::path home, std::string display,
                std::map<std::string, std::string> extraEnvironment = {});
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    // Where the program will keep its settings; write them before start().
    std::filesystem::path configHome() const { return home_ / ".config"; }
    std::filesystem::path dataHome() const { return home_ / ".local" / "share"; }

    bool start();
    pid_t pid() const { return pid_; }
    bool running();
    // The TCP port the program listens on, once it does (from /proc).
    std::optional<std::uint16_t> listeningPort();
    // What the program wrote to stdout and stderr so far.
    std::string output() const;
    // SIGTERM, then waits at most `grace` before SIGKILL; the exit status
    // (as waitpid reports it), none when it had to be killed.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(20));

private:
    std::filesystem::path program_;
    std::filesystem::path home_;
    std::string display_;
    std::map<std::string, std::string> extra_;
    pid_t pid_ = 0;
    std::optional<int> status_;
};

}  // namespace vestrel::test
