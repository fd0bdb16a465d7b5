#pragma once
// How each side of a connection introduces itself.

#include <optional>
#include <string>
#include <tuple>

#include "wire/hashing.hpp"
#include "wire/json_fwd.hpp"
#include "wire/string_enum.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

using namespace std::string_view_literals;

// The class of device. Strict: a name outside the list fails the message.
enum class DevicePlatform { mac, iPhone, iPad, duo, vision };
template <>
struct EnumNames<DevicePlatform> {
    static constexpr std::array names{"mac"sv, "iPhone"sv, "iPad"sv, "duo"sv, "vision"sv};
};

// The kind of Mac; `unknown` is a real case, distinct from an absent model.
// allCases<MacKind>() lists them in this order.
enum class MacKind { macBookPro, macBookAir, macBook, iMac, macMini, macStudio, macPro, unknown };
template <>
struct EnumNames<MacKind> {
    static constexpr std::array names{"macBookPro"sv, "macBookAir"sv, "macBook"sv, "iMac"sv,
                                      "macMini"sv,    "macStudio"sv,  "macPro"sv,  "unknown"sv};
};

// A device's identity. Self-asserted by the peer: show `name` as plain text only.
struct PeerInfo {
    Uuid deviceID;
    std::string name;
    DevicePlatform platform = DevicePlatform::mac;
    std::optional<MacKind> model;
    std::optional<std::string> modelIdentifier;
    std::string appVersion;

    bool operator==(const PeerInfo&) const = default;
    auto fields() const { return std::tie(deviceID, name, platform, model, modelIdentifier, appVersion); }
};

void fromWireJson(const Wire::Json& json, PeerInfo& out);
Wire::Json toWireJson(const PeerInfo& value);

}  // namespace vestrel
