#include "base/log.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace vestrel {
namespace {

// All loggers share one stderr sink; VESTREL_LOG_LEVEL (trace..off) sets the level.
// Loggers are never destroyed: jobs on the worker pool may still log while the
// process runs its static destructors at exit.
spdlog::logger& makeLogger(const std::string& name) {
    static auto* sink = new std::shared_ptr<spdlog::sinks::stderr_color_sink_mt>(
        std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    auto* logger = new spdlog::logger(name, *sink);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
    const char* level = std::getenv("VESTREL_LOG_LEVEL");
    logger->set_level(level ? spdlog::level::from_str(level) : spdlog::level::info);
    return *logger;
}

}  // namespace

spdlog::logger& hostLog() {
    static auto& logger = makeLogger("app.quintar.host:host");
    return logger;
}

spdlog::logger& wireLog() {
    static auto& logger = makeLogger("app.quintar:wire");
    return logger;
}

spdlog::logger& agentsLog() {
    static auto& logger = makeLogger("app.quintar.host:agents");
    return logger;
}

}  // namespace vestrel
