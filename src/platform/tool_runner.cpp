/*
 * Starts a tool with posix_spawn, collects its standard output through a pipe and returns it as
 * valid UTF-8. run sets one deadline for two waits: readUntilEnd for the end of the output, then
 * exitsBefore for the end of the process. If either runs out, the process group is killed. reap
 * comes last on both paths, because the process ID must stay reserved until the kill has been
 * sent.
 */
#include "platform/tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vestrel {
namespace {

using Clock = std::chrono::steady_clock;

// Ties the two spawn objects to a scope, so that run's early returns destroy them too.
struct ToolSpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    ToolSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~ToolSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Default signal handling and an empty mask in the child, its own group.
void prepareAttributes(posix_spawnattr_t& attributes) {
    // Ignored signals and the blocked mask are inherited through exec, so the host's own settings
    // would otherwise reach the tool.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the child's own process ID its group ID, which the kill of -pid in run relies
    // on.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without its flag, each of the settings above is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the child to exit until the deadline; false when it is still
// running then. Closing its output doesn't end a tool: the limit covers its
// whole life. A process descriptor lets poll wait; without one (an old
// kernel), short naps between checks do.
bool exitsBefore(pid_t pid, Clock::time_point deadline) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the exited child unreaped for reap to collect. With WNOHANG, waitid also
        // returns 0 when nothing has exited yet, so si_pid tells the two apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            if (process >= 0) ::close(process);
            return true;
        }
        // Cut to whole milliseconds: less than 1 ms left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            if (process >= 0) ::close(process);
            return false;
        }
        if (process >= 0) {
            pollfd entry{process, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left));
        } else {
            ::usleep(static_cast<useconds_t>(std::min<long long>(left, 10) * 1000));
        }
    }
}

// Reads until end of file or the deadline; false when the deadline passed.
bool readUntilEnd(int fd, Clock::time_point deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;  // deadline, or poll itself failed
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // 0 is the end of the output, reached once no process holds the write end; a read error
        // also ends the output here.
        if (got <= 0) return true;
        // With 1,048,000 bytes stored, a read of 4096 adds only the 576 that still fit. Once full,
        // the room is 0 and reading goes on.
        std::size_t room = ProcessToolRunner::kMaxOutput - std::min(output.size(), ProcessToolRunner::kMaxOutput);
        output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
}

}  // namespace

ProcessToolRunner::ProcessToolRunner(std::chrono::milliseconds timeout) : timeout_(timeout) {}

Result<std::string> ProcessToolRunner::run(const std::string& path, const std::vector<std::string>& arguments) {
    if (path.empty() || path.front() != '/') return makeError("The tool \"" + path + "\" is not an absolute path.");
    int pipe[2];
    // Close-on-exec keeps both ends out of other programs the host starts; the copy that dup2
    // makes in the child doesn't have the flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return makeError(std::string("Couldn't make a pipe: ") + std::strerror(errno));

    ToolSpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added: the pipe has to be copied to 1 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&setup.actions, pipe[1], 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    prepareAttributes(setup.attributes);

    // The pointers borrow the caller's strings, which outlive the spawn, and the list must end
    // with a null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The error comes back as the result, not in errno. The parent then closes its write end, or
    // its own copy would keep the output from ever ending.
    int spawned = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return makeError("Couldn't start " + path + ": " + std::strerror(spawned));
    }

    std::string output;
    // Shared by both waits: of 5000 ms, a tool that writes for 3000 has 2000 left to exit.
    const auto deadline = Clock::now() + timeout_;
    bool finished = readUntilEnd(pipe[0], deadline, output) && exitsBefore(pid, deadline);
    ::close(pipe[0]);
    // A helper that keeps the pipe open after the tool has exited also leads here, since the
    // output hasn't ended.
    if (!finished) ::kill(-pid, SIGKILL);  // the whole group, helpers included
    reap(pid);
    if (!finished) {
        return makeError(path + " did not finish within " + std::to_string(timeout_.count()) + " ms and was stopped.");
    }
    return withValidUtf8(output);
}

std::shared_ptr<ToolRunner> systemToolRunner() {
    return std::make_shared<ProcessToolRunner>();
}

// Copies valid sequences whole and replaces a bad one byte by byte: E2 82 41 becomes two
// replacement characters and then A, as the scan moves on by one byte after each failure.
std::string withValidUtf8(const std::string& bytes) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char lead = byteAt(i);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // The length is checked before any following byte is read. C0 and C1 could only start
        // overlong forms, and leads above F4 lie past U+10FFFF.
        bool valid = length > 0 && i + length <= bytes.size() && !(length == 2 && lead < 0xC2) && !(lead > 0xF4);
        for (std::size_t k = 1; valid && k < length; ++k) valid = (byteAt(i + k) & 0xC0) == 0x80;
        if (valid && length == 3) {
            unsigned char second = byteAt(i + 1);
            // E0 followed by less than A0 is overlong; ED followed by A0 or more is a surrogate.
            valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
        }
        if (valid && length == 4) {
            unsigned char second = byteAt(i + 1);
            // F0 followed by less than 90 is overlong; F4 followed by 90 or more exceeds U+10FFFF.
            valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
        }
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace vestrel
