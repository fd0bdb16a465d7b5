#include "mac/readiness.hpp"

#include <sstream>

#include "mac/mac_environment.hpp"
#include "platform/root_folder.hpp"

namespace vestrel {

Result<std::string> runTool(const MacEnvironment& environment, const std::string& path,
                            const std::vector<std::string>& arguments) {
    return environment.tools->run(path, arguments);
}

std::optional<bool> parseAutorestart(const std::string& pmsetOutput) {
    std::istringstream lines(pmsetOutput);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first >> second)) continue;
        if (first == "autorestart") return second != "0";
    }
    return std::nullopt;
}

std::optional<bool> parseFileVaultActive(const std::string& fdesetupOutput) {
    std::string answer = trimmed(fdesetupOutput, " \t\r\n\v\f");
    if (answer == "true") return true;
    if (answer == "false") return false;
    return std::nullopt;
}

std::optional<bool> readRestartsAfterPowerFailure(ToolRunner& runner, const std::string& path) {
    auto output = runner.run(path, {"-g"});
    if (!output || output->empty()) return std::nullopt;
    return parseAutorestart(*output);
}

std::optional<bool> readRestartsAfterPowerFailure(const MacEnvironment& environment) {
    return readRestartsAfterPowerFailure(*environment.tools);
}

std::optional<bool> readFileVaultIsOn(ToolRunner& runner, const std::string& path) {
    auto output = runner.run(path, {"isactive"});
    if (!output || output->empty()) return std::nullopt;
    return parseFileVaultActive(*output);
}

std::optional<bool> readFileVaultIsOn(const MacEnvironment& environment) {
    return readFileVaultIsOn(*environment.tools);
}

}  // namespace vestrel
