#pragma once
// ToolRunner: runs one fixed system tool and captures its standard output.
// The tool is started directly (no shell, no PATH search), with standard input
// and error on /dev/null, in a process group of its own; when it outlives the
// timeout the whole group is killed. The child is always reaped.
// This is for short probes; agent runs use ChildProcess.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vestrel {

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // The tool's standard output (UTF-8, invalid sequences replaced), whatever
    // its exit status; an error when it cannot be started or timed out.
    virtual Result<std::string> run(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

class ProcessToolRunner final : public ToolRunner {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
    // Output past this many bytes is read and dropped, so the tool never blocks.
    static constexpr std::size_t kMaxOutput = 1024 * 1024;

    explicit ProcessToolRunner(std::chrono::milliseconds timeout = kDefaultTimeout);
    Result<std::string> run(const std::string& path, const std::vector<std::string>& arguments) override;

private:
    std::chrono::milliseconds timeout_;
};

// The Linux backend, made afresh; its owner keeps it and passes it on.
std::shared_ptr<ToolRunner> systemToolRunner();

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string withValidUtf8(const std::string& bytes);

}  // namespace vestrel
