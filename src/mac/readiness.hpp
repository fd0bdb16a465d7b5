#pragma once
// Readiness for remote use: does the computer come back after a power cut,
// is its disk encrypted, does it log in by itself, has it a display. The two
// tool probes run fixed programs at fixed paths (never through a shell, with a
// timeout); a tool that is missing, fails or hangs reads as unknown.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/tool_runner.hpp"

namespace vestrel {

struct MacEnvironment;

struct Readiness {
    std::optional<bool> restartsAfterPowerFailure;
    std::optional<bool> fileVaultIsOn;
    bool logsInAutomatically = false;
    bool hasDisplay = false;
    bool operator==(const Readiness&) const = default;
};

constexpr const char* kPmsetPath = "/usr/bin/pmset";
constexpr const char* kFdesetupPath = "/usr/bin/fdesetup";

// Runs a tool through the environment's runner (standard output as text).
Result<std::string> runTool(const MacEnvironment& environment, const std::string& path, const std::vector<std::string>& arguments);

// The "autorestart" line of `pmset -g`: true unless its value is "0".
std::optional<bool> parseAutorestart(const std::string& pmsetOutput);
// `fdesetup isactive`: "true" or "false" once trimmed, else unknown.
std::optional<bool> parseFileVaultActive(const std::string& fdesetupOutput);

std::optional<bool> readRestartsAfterPowerFailure(ToolRunner& runner, const std::string& path = kPmsetPath);
std::optional<bool> readRestartsAfterPowerFailure(const MacEnvironment& environment);
std::optional<bool> readFileVaultIsOn(ToolRunner& runner, const std::string& path = kFdesetupPath);
std::optional<bool> readFileVaultIsOn(const MacEnvironment& environment);

}  // namespace vestrel
