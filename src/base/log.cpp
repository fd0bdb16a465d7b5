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

std::string escapedForLog(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control character (U+0080 to U+009F) in UTF-8.
            const auto code = static_cast<unsigned char>(text[i + 1]);
            out += "\\u{00";
            out += digits[code >> 4];
            out += digits[code & 15];
            out += '}';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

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
