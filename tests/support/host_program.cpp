/*
 * Runs a program as a child process with a redirected home and watches it from outside, through
 * waitpid and /proc. start() builds the environment and spawns the child, whose output is appended
 * to a log that output() reads back. running() is the step the rest leans on: it reaps the child
 * once it has ended and clears pid_, so listeningPort() and stop() call it before they use the
 * process id. The port is found by matching the child's socket inodes against the kernel's TCP
 * tables.
 */
#include "support/host_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"

extern char** environ;

namespace vestrel::test {
namespace {

// Socket inodes of the process's open descriptors.
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind("socket:[", 0) != 0) continue;
        // Cuts the number out of the link text: "socket:[4711]" has 13 characters, so 4 are taken
        // from position 8, giving "4711".
        inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// A listening socket among `inodes` in a /proc/net/tcp-style table.
std::optional<std::uint16_t> listeningIn(const std::string& table, const std::set<std::string>& inodes) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "0A" || !inodes.count(inode)) continue;  // 0A: LISTEN
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        // The port follows the last colon in hexadecimal: a local address ending in ":1F90" gives
        // 8080.
        return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return std::nullopt;
}

}  // namespace

HostProgram::HostProgram(std::filesystem::path program, std::filesystem::path home, std::string display,
                         std::map<std::string, std::string> extraEnvironment)
    : program_(std::move(program)), home_(std::move(home)), display_(std::move(display)),
      extra_(std::move(extraEnvironment)) {
    std::filesystem::create_directories(configHome());
    std::filesystem::create_directories(dataHome());
}

HostProgram::~HostProgram() { stop(); }

bool HostProgram::start() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // These replace what was inherited from the test process, so they must come after the copy;
    // the extra entries come last and win over both.
    environment["HOME"] = home_.string();
    environment["XDG_CONFIG_HOME"] = configHome().string();
    environment["XDG_DATA_HOME"] = dataHome().string();
    environment["XDG_CACHE_HOME"] = (home_ / ".cache").string();
    environment["XDG_STATE_HOME"] = (home_ / ".local" / "state").string();
    environment["DISPLAY"] = display_;
    environment["QT_QPA_PLATFORM"] = "xcb";
    for (const auto& [name, value] : extra_) environment[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : environment) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into the strings of `texts`, so they are taken only once that vector is
    // complete: growing it later could move the strings and leave the pointers dangling.
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string log = (home_ / "host-output.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the opening of descriptor 1, so that stderr shares the log and its append
    // position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = program_.string();
    char* argv[] = {path.data(), nullptr};
    const int failed = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and doesn't promise a usable process id on failure; zero
    // is what the other methods take for "no process".
    if (failed) pid_ = 0;
    return pid_ > 0;
}

bool HostProgram::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG makes this a poll. A child can be reaped only once, so its status is kept here, and
    // pid_ is cleared because the system may give the number to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = 0;
        return false;
    }
    return true;
}

std::optional<std::uint16_t> HostProgram::listeningPort() {
    if (!running()) return std::nullopt;
    const auto inodes = socketInodes(pid_);
    if (inodes.empty()) return std::nullopt;
    // A socket bound to IPv6 appears only in the tcp6 table, so that one is searched when the
    // first has no match.
    if (auto port = listeningIn("/proc/" + std::to_string(pid_) + "/net/tcp", inodes)) return port;
    return listeningIn("/proc/" + std::to_string(pid_) + "/net/tcp6", inodes);
}

std::string HostProgram::output() const {
    std::ifstream file(home_ / "host-output.log");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> HostProgram::stop(std::chrono::milliseconds grace) {
    if (!running()) return status_;
    ::kill(pid_, SIGTERM);
    // Each poll through running() also reaps the child, so a child that ends in time has its
    // status stored by then.
    if (waitFor([&] { return !running(); }, grace)) return status_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return std::nullopt;
}

}  // namespace vestrel::test
