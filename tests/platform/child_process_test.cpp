/*
 * Starts real /bin/sh children through ChildProcess and checks what they inherit, how their end is
 * reported, which launches are refused and what stays behind after destruction or closed pipes.
 * The handlers record into a Collector, whose mutex and condition variable let the test thread
 * wait for a state instead of sleeping for a guessed time. Once a child runs, the tests close,
 * reap or destroy its process object through queue.sync, so that this takes its turn with the
 * handlers.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/wait_for.hpp"

using namespace std::chrono_literals;
using namespace vestrel;

namespace {

// Collects what a child reports, on the queue, for the test thread to wait on.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<ChildStream, std::string> output;
    // A stream not seen yet reads as false, because operator[] adds a false entry.
    std::map<ChildStream, bool> ended;
    // Stays empty until the exit is reported, which keeps a running child apart from one that
    // ended with code 0.
    std::optional<ChildExit> exit;

    // The lambdas capture this, so the collector must stay where it is until the last callback has
    // run.
    ChildProcess::Handlers handlers() {
        return {[this](ChildStream s, std::string bytes) {
                    std::lock_guard lock(mutex);
                    // An empty chunk marks the end of the stream and carries no output.
                    if (bytes.empty())
                        ended[s] = true;
                    else
                        output[s] += bytes;
                    changed.notify_all();
                },
                [this](ChildExit e) {
                    std::lock_guard lock(mutex);
                    exit = e;
                    changed.notify_all();
                }};
    }

    // The exit and the end of each stream come as separate callbacks, so the test waits for the
    // three of them in whatever order. After the exit alone, output could still be on its way.
    // False means the timeout passed.
    bool waitDone(std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return exit.has_value() && ended[ChildStream::out] && ended[ChildStream::err];
        });
    }
    bool waitExit(std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return exit.has_value(); });
    }
    // Searches the whole output gathered so far, so text split over two chunks is still found.
    bool waitOutput(const std::string& text, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout,
                                [&] { return output[ChildStream::out].find(text) != std::string::npos; });
    }
    std::string out() {
        std::lock_guard lock(mutex);
        return output[ChildStream::out];
    }
};

// After sh -c and the script, the next argument becomes $0. The fixed "sh" takes that place, so
// extra starts at $1; without it the first extra argument would be missing from "$@".
ChildSpec shell(const std::string& script, std::vector<std::string> extra = {}) {
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", script, "sh"};
    spec.arguments.insert(spec.arguments.end(), extra.begin(), extra.end());
    spec.folder = "/tmp";
    spec.environment = {"PATH=/usr/bin:/bin", "MARK=here"};
    return spec;
}

// Reads the hexadecimal mask after the field name: "SigBlk: 0000000000004000" gives 0x4000, bit
// 14, which stands for signal 15. A missing field gives all ones, so a check against 0 fails
// instead of passing by accident.
std::uint64_t signalMask(const std::string& out, const std::string& field) {
    auto at = out.find(field);
    if (at == std::string::npos) return ~0ull;
    return std::stoull(out.substr(at + field.size()), nullptr, 16);
}

// Signal 0 delivers nothing and just checks the pid. A zombie still counts as existing, so for a
// direct child false means that it was reaped too.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

// What every child gets, whatever the host's own state: its own group, a clean
// signal state, only three descriptors, and exactly the arguments, folder and
// environment it was given.
TEST(ChildProcess, LaunchContract) {
    SerialQueue queue("app.quintar.test");
    Collector collector;

    // Host-side state that must not leak into the child: an inheritable
    // descriptor, an ignored signal and a blocked one.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // A new process inherits the signal mask of the thread that creates it, so the block has to be
    // in place before spawn.
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    auto folder = std::filesystem::temp_directory_path() / "vestrel child folder";
    std::filesystem::create_directories(folder);
    // Listing /proc/$$/fd shows the shell's descriptors and not those of ls, which opens one more
    // to read the folder.
    auto spec = shell(
        "echo pgid=$(ps -o pgid= -p $$ | tr -d ' ') pid=$$;"
        "echo fds:; ls /proc/$$/fd; echo :fds;"
        // Read by the shell itself: while it waits for a child it blocks signals.
        "while read -r k v; do case $k in Sig*) echo \"$k $v\";; esac; done < /proc/$$/status;"
        "echo cwd=$(pwd);"
        "echo mark=$MARK;"
        "for a in \"$@\"; do echo \"arg=[$a]\"; done;"
        "cat; echo stdin-done;"
        "echo oops >&2",
        {"-n --flag", "two  spaces", "ünï"});
    spec.folder = folder.string();
    auto child = ChildProcess::spawn(spec, queue, collector.handlers());

    // The host's state goes back before the first assertion on the child, because a failed ASSERT
    // leaves the test at once.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::signal(SIGPIPE, oldPipe);
    ::close(leaky);

    ASSERT_TRUE(child.ok()) << child.error().message;
    ASSERT_TRUE(collector.waitDone());
    auto out = collector.out();
    auto pid = (*child)->pid();
    // Equal numbers mean the child leads its own group.
    EXPECT_NE(out.find("pgid=" + std::to_string(pid) + " pid=" + std::to_string(pid)), std::string::npos) << out;
    // The names must follow each other without a gap, so one inherited descriptor more would break
    // the match.
    EXPECT_NE(out.find("fds:\n0\n1\n2\n:fds\n"), std::string::npos) << out;
    EXPECT_EQ(signalMask(out, "SigBlk:"), 0u) << out;
    // glibc keeps its two internal thread signals (32, 33) ignored across
    // exec; every ordinary signal must be at its default.
    EXPECT_EQ(signalMask(out, "SigIgn:") & ~0x180000000ull, 0u) << out;
    EXPECT_NE(out.find("cwd=" + folder.string()), std::string::npos) << out;
    EXPECT_NE(out.find("mark=here"), std::string::npos) << out;
    EXPECT_NE(out.find("arg=[-n --flag]\narg=[two  spaces]\narg=[ünï]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stdin-done"), std::string::npos) << out;  // /dev/null: end of file at once
    EXPECT_EQ(collector.output[ChildStream::err], "oops\n");
    EXPECT_EQ(*collector.exit, (ChildExit{false, 0}));
    queue.sync([&] { child->reset(); });
    EXPECT_FALSE(processExists(pid));  // reaped
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
    struct Case {
        std::string script;
        ChildExit expected;
        // A normal exit gives its own code, a signal 128 plus its number: 128 + 15 = 143 and 128 +
        // 9 = 137.
        int status;
    };
    for (const auto& c : std::vector<Case>{{"exit 3", {false, 3}, 3},
                                           {"kill -TERM $$", {true, 15}, 143},
                                           {"kill -KILL $$", {true, 9}, 137}}) {
        SerialQueue queue("app.quintar.test");
        Collector collector;
        auto child = ChildProcess::spawn(shell(c.script), queue, collector.handlers());
        ASSERT_TRUE(child.ok());
        ASSERT_TRUE(collector.waitExit()) << c.script;
        EXPECT_EQ(*collector.exit, c.expected) << c.script;
        EXPECT_EQ(collector.exit->status(), c.status);
        queue.sync([&] { child->reset(); });
    }
}

TEST(ChildProcess, RefusesWhatItCannotStart) {
    SerialQueue queue("app.quintar.test");
    Collector collector;
    struct Case {
        ChildSpec spec;
        std::string error;
    };
    // Each spec starts out valid and has one thing broken, so the error can be traced to that.
    auto missing = shell("true");
    missing.program = "/nonexistent/program";
    auto relative = shell("true");
    relative.program = "sh";
    auto noFolder = shell("true");
    noFolder.folder = "/nonexistent/folder";
    // The explicit length 3 keeps the zero byte and the b; built from the bare literal, the string
    // would end after the a.
    auto nul = shell("true", {std::string("a\0b", 3)});
    for (const auto& c : std::vector<Case>{{missing, "No such file or directory"},
                                           {relative, "The program isn't given as an absolute path"},
                                           {noFolder, "No such file or directory"},
                                           {nul, "Invalid argument"}}) {
        auto child = ChildProcess::spawn(c.spec, queue, collector.handlers());
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error().message, c.error);
    }
}

// A signal to the group reaches the child's descendants; destroying a
// process object whose child still runs kills the whole group and reaps.
TEST(ChildProcess, GroupSignalsAndDestructionLeaveNothingRunning) {
    SerialQueue queue("app.quintar.test");
    Collector collector;
    auto child = ChildProcess::spawn(shell("sleep 30 & echo grandchild=$!; wait"), queue, collector.handlers());
    ASSERT_TRUE(child.ok());
    // Waits for the line feed, since the number may arrive in pieces and stoi would accept a
    // shortened pid.
    ASSERT_TRUE(collector.waitOutput("\n"));
    auto out = collector.out();
    pid_t grandchild = std::stoi(out.substr(out.find('=') + 1));
    pid_t pid = (*child)->pid();
    EXPECT_TRUE(processExists(grandchild));
    queue.sync([&] { child->reset(); });
    EXPECT_FALSE(processExists(pid));
    // The grandchild was re-parented and may linger as a zombie of init for a moment.
    std::string state;
    // An empty state means the /proc entry is gone. It is cleared on each poll so that a line from
    // an earlier one can't linger.
    auto goneOrZombie = [&] {
        std::ifstream status("/proc/" + std::to_string(grandchild) + "/status");
        std::string line;
        state.clear();
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0) state = line;
        return state.empty() || state.find("Z") != std::string::npos;
    };
    EXPECT_TRUE(test::waitFor(goneOrZombie, 2s)) << state;
}

TEST(ChildProcess, ClosedPipesReportNothingMore) {
    SerialQueue queue("app.quintar.test");
    Collector collector;
    // The pause leaves time to close the pipes between the two writes.
    auto child = ChildProcess::spawn(shell("echo first; sleep 0.3; echo second; exit 0"), queue, collector.handlers());
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(collector.waitOutput("first"));
    queue.sync([&] { (*child)->closePipes(); });
    // How the shell ends isn't checked: writing to a pipe without a reader may kill it by SIGPIPE
    // before it reaches exit 0.
    ASSERT_TRUE(collector.waitExit());
    EXPECT_EQ(collector.out(), "first\n");
    // Closing also suppresses the end mark, so waitDone would time out here.
    EXPECT_FALSE(collector.ended[ChildStream::out]);
    queue.sync([&] {
        (*child)->reap();
        child->reset();
    });
}
