/*
 * Plain value types whose members double as the wire schema: a non-optional member is required
 * when read, a std::optional one may be left out. The records other than PeekResult pair a
 * defaulted == with fields(), which feeds std::hash. PeekResult bundles a MacStatus with its
 * displays and has neither. The conversion overloads declared at the end share a namespace with
 * the records, so the codec templates find them by argument-dependent lookup, also for records
 * nested in vectors and optionals.
 */
#pragma once
// The records that describe the Mac to a viewer, and the two a viewer sends
// about itself (relay offer, playback statistics).

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/hashing.hpp"
#include "wire/json_fwd.hpp"
#include "wire/peer_info.hpp"
#include "wire/relay_address.hpp"
#include "wire/string_enum.hpp"

namespace vestrel {

// The Mac's description, built for one viewer session. `relay` carries the
// relay key: never log an encoded HostInfo.
struct HostInfo {
    PeerInfo mac;
    std::string osVersion;
    bool canCaptureScreen = false;
    bool canControl = false;
    std::optional<std::string> wakeAddress;  // always absent from this host
    std::vector<std::string> otherViewers;
    std::optional<std::vector<std::string>> addresses;
    std::optional<RelayAddress> relay;
    std::optional<bool> agents;
    std::optional<bool> takesRelayOffers;

    bool operator==(const HostInfo&) const = default;
    // Ties references, so the tuple must not outlive the record. A member added to the struct
    // joins == by itself but has to be added here to count in the hash.
    auto fields() const {
        return std::tie(mac, osVersion, canCaptureScreen, canControl, wakeAddress, otherViewers, addresses, relay,
                        agents, takesRelayOffers);
    }
};

// The codec's vector reader makes an empty element before filling it, so DisplayInfo must stay
// default constructible.
struct DisplayInfo {
    uint32_t id = 0;
    std::string name;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
    double pointWidth = 0;
    double pointHeight = 0;
    bool isMain = false;
    bool isBuiltIn = false;

    bool operator==(const DisplayInfo&) const = default;
    auto fields() const {
        return std::tie(id, name, pixelWidth, pixelHeight, pointWidth, pointHeight, isMain, isBuiltIn);
    }
};

struct MacStatus {
    std::optional<double> batteryLevel;  // a fraction, 1.0 full
    std::optional<bool> isCharging;
    std::optional<std::string> frontApp;
    std::optional<std::string> frontAppBundleID;
    bool isLocked = false;
    bool isDisplayAsleep = false;
    std::optional<std::string> nowPlaying;  // always absent from this host

    bool operator==(const MacStatus&) const = default;
    auto fields() const {
        return std::tie(batteryLevel, isCharging, frontApp, frontAppBundleID, isLocked, isDisplayAsleep, nowPlaying);
    }
};

// The answer to a peek. Deliberately without equality.
struct PeekResult {
    std::optional<std::vector<uint8_t>> jpeg;
    // Nested as an object of its own under "status", with its own required keys.
    MacStatus status;
    std::vector<DisplayInfo> displays;
};

struct Notice {
    enum class Kind { info, warning, permission };

    Kind kind = Kind::info;
    std::string title;
    std::string message;

    bool operator==(const Notice&) const = default;
    auto fields() const { return std::tie(kind, title, message); }
};

// Has to be declared before anything instantiates EnumNames for Kind.
template <>
struct EnumNames<Notice::Kind> {
    // Kept in the order of the enumerators: info 0, warning 1, permission 2.
    static constexpr std::array names{"info"sv, "warning"sv, "permission"sv};
};

// A viewer's relay link. `key` is kept as given, "" included.
struct RelayOffer {
    std::string url;
    std::optional<std::string> key;

    bool operator==(const RelayOffer&) const = default;
    auto fields() const { return std::tie(url, key); }
};

struct ViewerStats {
    int64_t framesDecoded = 0;
    int64_t framesDropped = 0;
    double bytesPerSecond = 0;
    double roundTripMilliseconds = 0;

    // Compares the doubles exactly, and a NaN rate makes a record unequal even to itself.
    bool operator==(const ViewerStats&) const = default;
    auto fields() const { return std::tie(framesDecoded, framesDropped, bytesPerSecond, roundTripMilliseconds); }
};

void fromWireJson(const Wire::Json& json, HostInfo& out);
Wire::Json toWireJson(const HostInfo& value);
void fromWireJson(const Wire::Json& json, DisplayInfo& out);
Wire::Json toWireJson(const DisplayInfo& value);
void fromWireJson(const Wire::Json& json, MacStatus& out);
Wire::Json toWireJson(const MacStatus& value);
void fromWireJson(const Wire::Json& json, PeekResult& out);
Wire::Json toWireJson(const PeekResult& value);
void fromWireJson(const Wire::Json& json, Notice& out);
Wire::Json toWireJson(const Notice& value);
void fromWireJson(const Wire::Json& json, RelayOffer& out);
Wire::Json toWireJson(const RelayOffer& value);
void fromWireJson(const Wire::Json& json, ViewerStats& out);
Wire::Json toWireJson(const ViewerStats& value);

}  // namespace vestrel
