/*
 * Runs a program in its own process group and reports its output and exit through handlers on a
 * serial queue. spawn makes two pipes, starts the child, opens a pidfd for it and gives the
 * reading ends and the pidfd to a shared State, which each pending read or wait keeps alive. The
 * exit is learned without reaping, so the pid stays reserved and can still be signalled until
 * reap. State has no lock: its flags are plain, so everything that touches them belongs on that
 * one queue.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/serial_queue_executor.hpp"

namespace vestrel {

namespace asio = boost::asio;

namespace {

std::string describeErrno(int error) {
    char buffer[256];
    // The text may lie in the local buffer; the returned string copies it before the buffer goes
    // away.
    return strerror_r(error, buffer, sizeof buffer);  // GNU variant returns the text
}

// Owns a raw descriptor until it is handed to Asio.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // Moving an Fd onto itself keeps the descriptor: release leaves -1 behind, so reset closes
        // nothing and puts the number back.
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int release() { return std::exchange(fd, -1); }
    void reset(int f = -1) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

// A descriptor numbered 3 or above, so that wiring the child's 0, 1 and 2
// can never overwrite it (the host may run with a standard descriptor closed).
Result<Fd> aboveStandardDescriptors(Fd fd) {
    if (fd.fd > 2) return fd;
    // Picks the lowest free number from 3 up, so a pipe end that came out as 0 may become 5. The
    // low original closes when the parameter goes out of scope.
    int moved = ::fcntl(fd.fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return makeError(describeErrno(errno));
    return Fd(moved);
}

struct Pipe {
    Fd read, write;
};

Result<Pipe> makePipe() {
    int fds[2];
    // Close-on-exec from the start: a child spawned meanwhile on another thread would otherwise
    // inherit the write end and hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return makeError(describeErrno(errno));
    // Both ends get an owner before either is moved, so each early return closes both.
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    auto read = aboveStandardDescriptors(std::move(readEnd));
    if (!read) return read.error();
    auto write = aboveStandardDescriptors(std::move(writeEnd));
    if (!write) return write.error();
    return Pipe{std::move(*read), std::move(*write)};
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Embedded NULs would silently cut an argument short at exec.
bool specHasNul(const ChildSpec& spec) {
    if (hasNul(spec.program) || hasNul(spec.folder)) return true;
    for (const auto& a : spec.arguments)
        if (hasNul(a)) return true;
    for (const auto& e : spec.environment)
        if (hasNul(e)) return true;
    return false;
}

// The array exec expects, ended by a null pointer. It borrows the strings' memory, so the texts
// must outlive it and stay unchanged.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const auto& t : texts) result.push_back(const_cast<char*>(t.c_str()));
    result.push_back(nullptr);
    return result;
}

// Holds the two spawn objects, which need a matching destroy, so it can't be copied. Its steps
// return an error number directly, 0 for success, and leave errno out of it.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Own process group, default signal actions, nothing blocked.
    int configureAttributes() {
        // Ignored signals and the blocked mask would pass through exec to the child, so both are
        // reset.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (int e = ::posix_spawnattr_setflags(&attributes_, flags)) return e;
        // 0 makes the child the leader of a new group whose id is its own pid; signalGroup relies
        // on this when it signals -pid.
        if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0)) return e;
        if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
        return ::posix_spawnattr_setsigmask(&attributes_, &none);
    }

    // Folder first, so a missing folder fails the spawn; then 1 and 2 from
    // the pipes, 0 from /dev/null, and nothing else.
    int configureDescriptors(const std::string& folder, int outWrite, int errWrite) {
        if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str())) return e;
        // The copy made by dup2 loses close-on-exec, so it survives into the program while the
        // original doesn't.
        if (int e = ::posix_spawn_file_actions_adddup2(&actions_, outWrite, STDOUT_FILENO)) return e;
        if (int e = ::posix_spawn_file_actions_adddup2(&actions_, errWrite, STDERR_FILENO)) return e;
        if (int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return e;
        // Must come last: the write ends are themselves numbered 3 or above, and closing them
        // earlier would leave dup2 nothing to copy.
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }

    int spawn(pid_t& pid, const ChildSpec& spec) {
        // The program's path doubles as argument 0.
        std::vector<std::string> argv{spec.program};
        argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
        auto args = pointers(argv);
        // This is the child's whole environment; nothing of the host's own is added.
        auto env = pointers(spec.environment);
        return ::posix_spawn(&pid, spec.program.c_str(), &actions_, &attributes_, args.data(), env.data());
    }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

Result<pid_t> spawnChild(const ChildSpec& spec, int outWrite, int errWrite) {
    SpawnSetup setup;
    if (int e = setup.configureAttributes()) return makeError(describeErrno(e));
    if (int e = setup.configureDescriptors(spec.folder, outWrite, errWrite)) return makeError(describeErrno(e));
    pid_t pid = 0;
    if (int e = setup.spawn(pid, spec)) return makeError(describeErrno(e));
    return pid;
}

Result<Fd> openPidfd(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by definition
    if (fd < 0) return makeError(describeErrno(errno));
    return aboveStandardDescriptors(Fd(fd));
}

// si_status holds the exit code or the signal number, depending on si_code: exit(3) gives {false,
// 3}, a SIGKILL gives {true, 9}.
ChildExit exitFrom(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return ChildExit{false, info.si_status};
    return ChildExit{true, info.si_status};  // CLD_KILLED or CLD_DUMPED
}

}  // namespace

struct ChildProcess::State : std::enable_shared_from_this<ChildProcess::State> {
    State(const SerialQueue& queue, Handlers h, Fd out, Fd err, Fd pidfd)
        : handlers(std::move(h)),
          out(queue.executor(), out.release()),
          err(queue.executor(), err.release()),
          exitWatch(queue.executor(), pidfd.release()) {}

    Handlers handlers;
    asio::posix::stream_descriptor out, err, exitWatch;
    bool outOpen = true, errOpen = true;
    bool exitReported = false, reaped = false, detached = false;
    // One buffer per stream, since a read on each can be pending at the same time.
    std::array<char, 65536> outBuffer{}, errBuffer{};

    asio::posix::stream_descriptor& pipe(ChildStream s) { return s == ChildStream::out ? out : err; }
    bool& open(ChildStream s) { return s == ChildStream::out ? outOpen : errOpen; }
    std::array<char, 65536>& buffer(ChildStream s) { return s == ChildStream::out ? outBuffer : errBuffer; }

    void readNext(ChildStream stream) {
        // The handler's copy keeps the buffer and the descriptor alive until the read completes,
        // even after the ChildProcess is gone.
        auto self = shared_from_this();
        auto& buf = buffer(stream);
        pipe(stream).async_read_some(asio::buffer(buf), [self, stream](const boost::system::error_code& ec,
                                                                      std::size_t n) {
            self->readDone(stream, ec, n);
        });
    }

    void readDone(ChildStream stream, const boost::system::error_code& ec, std::size_t n) {
        if (!open(stream) || detached) return;  // closed meanwhile: a late completion reports nothing
        if (ec == asio::error::interrupted || ec == asio::error::try_again) {
            readNext(stream);
            return;
        }
        if (ec || n == 0) {  // end of file, or a pipe that can no longer be read
            open(stream) = false;
            boost::system::error_code ignored;
            pipe(stream).close(ignored);
            // An empty string tells the handler that this stream has ended; real data always has
            // at least one byte.
            if (handlers.onOutput) handlers.onOutput(stream, std::string());
            return;
        }
        // Copied out first, because the next read writes into the same buffer.
        std::string data(buffer(stream).data(), n);
        // Asked for before the handler runs. If the handler closes the pipes, the pending read
        // completes later, finds the stream marked closed and reports nothing.
        readNext(stream);
        if (handlers.onOutput) handlers.onOutput(stream, std::move(data));
    }

    void watchExit() {
        auto self = shared_from_this();
        // A pidfd becomes readable when its process ends.
        exitWatch.async_wait(asio::posix::stream_descriptor::wait_read,
                             [self](const boost::system::error_code& ec) { self->exitReadable(ec); });
    }

    void exitReadable(const boost::system::error_code& ec) {
        if (detached || exitReported) return;
        if (ec == asio::error::operation_aborted) return;
        // Zeroed, so that si_pid stays 0 when waitid has no exit to report.
        siginfo_t info{};
        // WNOWAIT: learn the exit but leave the zombie, which reserves the pid
        // and the process group until reap().
        int rc = ::waitid(P_PIDFD, static_cast<id_t>(exitWatch.native_handle()), &info, WEXITED | WNOWAIT | WNOHANG);
        if (rc != 0 || info.si_pid == 0) {  // spurious wake-up: wait again
            watchExit();
            return;
        }
        exitReported = true;
        // The exit isn't ordered after the output: data may still sit in the pipes, and processes
        // the child started can keep them open.
        if (handlers.onExit) handlers.onExit(exitFrom(info));
    }

    void closePipe(ChildStream stream) {
        // Marked closed before the close cancels the pending read. Unlike an end of file, this
        // sends no empty string to the handler.
        open(stream) = false;
        boost::system::error_code ignored;
        pipe(stream).close(ignored);
    }

    // Blocking only when the child still runs, and then only for a child just
    // sent SIGKILL.
    void reap(bool wait) {
        // A second call does nothing; once reaped, the pid may belong to another process.
        if (reaped || !exitWatch.is_open()) return;
        int fd = exitWatch.native_handle();
        if (wait) {
            // Asio made the pidfd non-blocking, so waitid itself won't wait.
            pollfd readable{fd, POLLIN, 0};
            // Waits without a time limit for the exit, and again when a signal interrupts it.
            while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
            }
        }
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0 && info.si_pid == 0) return;  // still running
        if (rc != 0 && errno == EAGAIN) return;   // still running (non-blocking pidfd)
        // Also reached when waitid fails for another reason, such as ECHILD: there is no child
        // left to wait for, so the destructor must not signal the pid.
        reaped = true;
    }
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ChildSpec& spec, const SerialQueue& queue,
                                                          Handlers handlers) {
    if (spec.program.empty() || spec.program.front() != '/')
        return makeError("The program isn't given as an absolute path");
    if (specHasNul(spec)) return makeError(describeErrno(EINVAL));
    auto out = makePipe();
    if (!out) return out.error();
    auto err = makePipe();
    if (!err) return err.error();
    // The write ends are still open here, as the child copies them during the spawn.
    auto pid = spawnChild(spec, out->write.fd, err->write.fd);
    if (!pid) return pid.error();
    // The child has its copies; with ours closed, end of file comes when it
    // (and whatever it started) is done writing.
    out->write.reset();
    err->write.reset();
    auto pidfd = openPidfd(*pid);
    // Without a pidfd the exit couldn't be watched, so the child and its group are killed and
    // waited for here, before any handler is set up.
    if (!pidfd) {
        ::kill(-*pid, SIGKILL);
        ::kill(*pid, SIGKILL);
        int status;
        ::waitpid(*pid, &status, 0);
        return pidfd.error();
    }
    auto state = std::make_shared<State>(queue, std::move(handlers), std::move(out->read), std::move(err->read),
                                         std::move(*pidfd));
    // Start on the queue, so no handler runs before the caller has stored us.
    queue.async([state] {
        // The ChildProcess may have been destroyed before the queue got here.
        if (state->detached) return;
        state->readNext(ChildStream::out);
        state->readNext(ChildStream::err);
        state->watchExit();
    });
    return std::unique_ptr<ChildProcess>(new ChildProcess(*pid, std::move(state)));
}

ChildProcess::~ChildProcess() {
    auto& s = *state_;
    // Set first, so completions still on their way call no handler.
    s.detached = true;
    closePipes();
    // A child that has already exited is just collected, without a signal to its group. Only one
    // still running is killed, and then waited for so that no zombie stays.
    s.reap(false);
    if (!s.reaped) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        s.reap(true);
    }
    boost::system::error_code ignored;
    s.exitWatch.close(ignored);
}

// A negative pid addresses the whole group, including processes the child started that stayed in
// it. Call it before reap, while the number is still reserved.
bool ChildProcess::signalGroup(int signal) const { return ::kill(-pid_, signal) == 0; }

bool ChildProcess::signalProcess(int signal) const { return ::kill(pid_, signal) == 0; }

void ChildProcess::closePipes() {
    state_->closePipe(ChildStream::out);
    state_->closePipe(ChildStream::err);
}

// Never blocks: while the child runs it changes nothing and can be called again later.
void ChildProcess::reap() { state_->reap(false); }

}  // namespace vestrel
