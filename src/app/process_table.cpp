#include "app/process_table.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vestrel {

namespace {

// The program file of a process; an upgraded binary reads "<path> (deleted)",
// which is still the same program for this rule.
std::string executableOf(const std::string& folder) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink((folder + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::string procRoot) : root_(std::move(procRoot)) {}

std::optional<ProcessEntry> ProcProcessTable::read(pid_t pid) const {
    const std::string folder = root_ + "/" + std::to_string(pid);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    std::ifstream statFile(folder + "/stat");
    std::string line;
    if (!std::getline(statFile, line)) return std::nullopt;
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so
    // the fields are read after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    std::string field;
    // Fields 4 to 21 come before the start time (field 22).
    for (int index = 4; index <= 21 && fields >> field; ++index) {
    }
    ProcessEntry entry;
    entry.pid = pid;
    entry.uid = info.st_uid;
    entry.executable = executableOf(folder);
    uint64_t ticks = 0;
    if (fields >> ticks) entry.startTicks = ticks;
    entry.terminated = state == "Z" || state == "X";
    return entry;
}

ProcessEntry ProcProcessTable::self() {
    if (auto entry = read(::getpid())) return *entry;
    ProcessEntry entry;
    entry.pid = ::getpid();
    entry.uid = ::getuid();
    return entry;
}

std::vector<ProcessEntry> ProcProcessTable::list() {
    std::vector<ProcessEntry> entries;
    DIR* folder = ::opendir(root_.c_str());
    if (!folder) return entries;
    while (dirent* item = ::readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0') continue;
        if (auto entry = read(static_cast<pid_t>(pid))) entries.push_back(std::move(*entry));
    }
    ::closedir(folder);
    return entries;
}

bool ProcProcessTable::terminate(const ProcessEntry& process) {
    if (process.pid <= 0 || process.pid == ::getpid()) return false;
    // The pid must still name the process that was listed.
    if (isTerminated(process)) return false;
    return ::kill(process.pid, SIGTERM) == 0;
}

bool ProcProcessTable::isTerminated(const ProcessEntry& process) {
    const auto now = read(process.pid);
    if (!now || now->terminated) return true;
    return process.startTicks && now->startTicks && *process.startTicks != *now->startTicks;
}

}  // namespace vestrel
