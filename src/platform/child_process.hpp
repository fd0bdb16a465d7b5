#pragma once
// ChildProcess: one program started directly (no shell, no search) with its
// standard output and standard error on two pipes that are read on a serial
// queue, and its end watched through a pidfd, so the host needs no
// process-wide SIGCHLD handler and never reaps a child that isn't its own.
//
// The child leads its own process group (so a stop reaches its descendants),
// starts with every signal at its default action and none blocked, and
// inherits exactly three descriptors: /dev/null as standard input and the two
// pipes. Every descriptor the parent opens here is close-on-exec.
//
// Lives on the queue given to spawn: its handlers run there and its methods
// must be called there. It always reaps its child: after the child ended, the
// zombie is kept until reap() or destruction, so its pid and process group
// can't be reused while the owner may still signal them.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

struct ChildSpec {
    std::string program;                   // absolute path, run as given
    std::vector<std::string> arguments;    // after argv[0], which is the program
    std::string folder;                    // working directory
    std::vector<std::string> environment;  // the child's whole environment, "NAME=value"
};

enum class ChildStream { out, err };

struct ChildExit {
    bool signaled = false;  // ended by an uncaught signal rather than by exiting
    int code = 0;           // the exit status, or the signal number
    // The conventional status: the exit status, or 128 plus the signal number.
    int status() const { return signaled ? 128 + code : code; }
    bool operator==(const ChildExit&) const = default;
};

class ChildProcess {
public:
    struct Handlers {
        // Bytes read from one pipe; empty bytes mean end of file (then no
        // more calls for that stream). Not called after closePipes().
        std::function<void(ChildStream, std::string)> onOutput;
        // The child ended; called once, unless the process object is gone.
        std::function<void(ChildExit)> onExit;
    };

    // Starts the program. Errors carry the system's description, e.g.
    // "No such file or directory".
    static Result<std::unique_ptr<ChildProcess>> spawn(const ChildSpec& spec, const SerialQueue& queue,
                                                       Handlers handlers);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the pipes; a child still running is killed with its group; the
    // child is reaped.
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // kill(2) on the child's process group / on the child alone; false when
    // the signal couldn't be sent.
    bool signalGroup(int signal) const;
    bool signalProcess(int signal) const;

    // Stops reading and closes both pipes; output not yet read is lost.
    void closePipes();

    // Collects the ended child's exit status from the kernel (it is a zombie
    // until then). Does nothing while it still runs or once reaped.
    void reap();

    struct State;  // internal

private:
    ChildProcess(pid_t pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}
    pid_t pid_;
    std::shared_ptr<State> state_;
};

}  // namespace vestrel
