#pragma once
// The model's own records of what its components report, as it publishes
// them to the views: how the listener for viewers is doing, how the relay
// client is doing, and the paired devices. The model converts the
// components' types into these where it meets them (the ports), so a view
// never depends on a component object. Plain values; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

// The listener (HostModel::serverState): starting, listening on a port, or
// failed with a message for the owner.
struct ServerStarting {
    bool operator==(const ServerStarting&) const = default;
};
struct ServerReady {
    std::uint16_t port = 0;
    bool operator==(const ServerReady&) const = default;
};
struct ServerFailed {
    std::string message;  // shown to the owner
    bool operator==(const ServerFailed&) const = default;
};
using ServerState = std::variant<ServerStarting, ServerReady, ServerFailed>;

// The relay client (HostModel::relayState).
struct RelayState {
    enum class Kind { failed, refused, connecting, online };
    Kind kind = Kind::connecting;
    std::string message;  // the text to show, for failed and refused

    static RelayState failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static RelayState refused(std::string message) { return {Kind::refused, std::move(message)}; }
    static RelayState connecting() { return {Kind::connecting, {}}; }
    static RelayState online() { return {Kind::online, {}}; }
    bool operator==(const RelayState&) const = default;
};

// A paired device as the menu lists it (HostModel::pairedDevices): the key
// ring's record of the key issued to it, without the key itself.
struct PairedDevice {
    using Date = std::chrono::system_clock::time_point;

    std::string keyID;
    std::string deviceName;  // self-asserted by the device: show as plain text
    Uuid deviceID;
    DevicePlatform platform = DevicePlatform::iPhone;
    Date pairedAt;
    std::optional<Date> lastUsed;

    bool operator==(const PairedDevice&) const = default;
};

}  // namespace vestrel
