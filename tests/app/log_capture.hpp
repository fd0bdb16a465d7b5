#pragma once
// Captures what a logger (the host log unless named) says while it lives, for
// tests that check a line.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace vestrel::test {

class LogCapture {
public:
    explicit LogCapture(spdlog::logger& logger = hostLog())
        : logger_(logger), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        sink_->set_pattern("%l: %v");
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_.sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "level: message" lines, oldest first.
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    int count(const std::string& line) const {
        auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& each) {
            return each.find(line) != std::string::npos;
        }));
    }

private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace vestrel::test
