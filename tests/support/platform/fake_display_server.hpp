/*
 * Plain public fields hold the scripted answers, and each override returns its field as it stands
 * at that moment, so a test can change an answer between two calls. No lock is taken, so a test
 * that uses several threads must order its own field changes and calls.
 */
#pragma once
// FakeDisplayServer: the DisplayServer double.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_server.hpp"

namespace vestrel {

// Test double: answers what its fields say and counts wakes.
class FakeDisplayServer final : public DisplayServer {
public:
    std::vector<Monitor> active;
    std::vector<Monitor> online;
    std::map<std::uint32_t, std::string> names;
    std::optional<FrontApplication> front;
    bool asleep = false;
    int wakeResult = 0;
    int wakes = 0;
    bool capture = true;
    bool postInput = true;

    std::vector<Monitor> activeMonitors() override { return active; }
    std::vector<Monitor> onlineMonitors() override { return online; }
    std::map<std::uint32_t, std::string> screenNames() override { return names; }
    std::optional<FrontApplication> frontApplication() override { return front; }
    bool isMainDisplayAsleep() override { return asleep; }
    int wakeDisplay() override {
        // Counted whatever wakeResult is; asleep isn't touched, so the display reads as asleep
        // until the test clears it.
        ++wakes;
        return wakeResult;
    }
    bool canCapture() override { return capture; }
    bool canPostInput() override { return postInput; }
};

}  // namespace vestrel
