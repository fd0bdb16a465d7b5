/*
 * Reads identity facts from small system files, cleans the text, and assembles them into a
 * PeerInfo. The functions over a RootFolder do the parsing and hold no state. Two kinds of caller
 * sit on top: the cached ones share one Hardware record made on first use from the real root "/",
 * while those taking a MacEnvironment read its own root again on each call. localPeerInfo combines
 * both, so its name can change between calls but its model can't.
 */
#include "mac/identity.hpp"

#include <algorithm>

#include "mac/displays.hpp"
#include "mac/mac_environment.hpp"
#include "mac/mac_kind.hpp"
#include "mac/power_supply.hpp"
#include "platform/display_server.hpp"
#include "platform/tool_runner.hpp"

#ifndef VESTREL_APP_VERSION
// An undefined version becomes an empty string, which appVersion turns into "1.0".
#define VESTREL_APP_VERSION ""
#endif

namespace vestrel {
namespace {

// The text up to the first NUL, as UTF-8, trimmed of NUL and blanks; absent when empty.
std::optional<std::string> firmwareText(const std::optional<std::string>& raw, bool stopAtNul) {
    if (!raw) return std::nullopt;
    std::string text = *raw;
    // Without a NUL, find gives npos and substr keeps the whole text.
    if (stopAtNul) text = text.substr(0, text.find('\0'));
    // The explicit length 5 matters: the set itself contains a NUL, and a view built from the bare
    // literal would end after the space.
    text = trimmed(withValidUtf8(text), std::string_view(" \0\n\t\r", 5));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> unquoted(std::string value) {
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        char quote = value.front();
        std::string inner = value.substr(1, value.size() - 2);
        // Backslashes are literal inside single quotes, as in a shell; only double quotes go
        // through the unescaping below.
        if (quote == '\'') return inner;
        std::string out;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // Skips the backslash and keeps the character after it, so "a\"b" yields a"b. A
            // backslash at the very end has nothing to escape and stays.
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            out += inner[i];
        }
        return out;
    }
    return value;
}

}  // namespace

std::optional<std::string> macProductName(const RootFolder& root) {
    // The device tree names ARM machines ("Apple MacBook Air (M2, 2022)");
    // DMI's family names x86 ones ("MacBook Pro").
    for (const char* path : {"/sys/firmware/devicetree/base/model", "/sys/class/dmi/id/product_family"}) {
        // A file that is missing or holds only blanks gives no name, and the next path is tried.
        if (auto name = firmwareText(root.read(path), false)) return name;
    }
    return std::nullopt;
}

std::optional<std::string> macModelIdentifier(const RootFolder& root) {
    return firmwareText(root.read("/sys/class/dmi/id/product_name"), true);
}

std::optional<std::string> environmentFileValue(const std::string& text, const std::string& key) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        line = trimmed(line);
        // The match is pinned to the start of the line and includes the "=", so NAME finds neither
        // PRETTY_NAME nor NAME_X. Later lines overwrite earlier ones: "A=1" followed by "A=2"
        // gives 2. A bare "A=" gives an empty string, not an absent value, which is why callers
        // test for emptiness.
        if (line.rfind(key + "=", 0) == 0) found = unquoted(line.substr(key.size() + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (found) *found = withValidUtf8(*found);
    return found;
}

std::optional<std::string> computerName(const RootFolder& root) {
    if (auto info = root.read("/etc/machine-info")) {
        // A pretty name made only of blanks counts as unset and falls through to the host name.
        if (auto pretty = environmentFileValue(*info, "PRETTY_HOSTNAME"); pretty && !trimmed(*pretty).empty()) {
            return trimmed(*pretty);
        }
    }
    return firmwareText(root.read("/proc/sys/kernel/hostname"), true);
}

std::string osVersionString(const RootFolder& root) {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        auto text = root.read(path);
        if (!text) continue;
        // A file without a usable PRETTY_NAME doesn't end the search; the second path still gets
        // its turn.
        if (auto pretty = environmentFileValue(*text, "PRETTY_NAME"); pretty && !pretty->empty()) return *pretty;
    }
    return "Linux";
}

namespace {

// This computer's hardware, read once from the system itself: it can't change
// while the process runs, and every viewer is told the same kind.
struct Hardware {
    std::optional<std::string> productName;
    std::optional<std::string> modelIdentifier;
    MacKind kind = MacKind::unknown;
};

const Hardware& hardware() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it. The first call therefore bears the cost of the file reads and perhaps an
    // X query.
    static const Hardware facts = [] {
        RootFolder root("/");
        Hardware found{macProductName(root), macModelIdentifier(root)};
        MacKindFacts facts{found.productName, found.modelIdentifier, batteryStatus(root).has_value(), false};
        // The X display is asked only when no battery was found, which spares the query on a
        // computer that has one.
        if (!facts.hasBattery) {
            auto online = X11DisplayServer().onlineMonitors();
            facts.hasBuiltInDisplay = std::any_of(online.begin(), online.end(), [](const Monitor& m) { return m.builtIn; });
        }
        found.kind = detectMacKind(facts);
        return found;
    }();
    return facts;
}

}  // namespace

const std::optional<std::string>& cachedProductName() { return hardware().productName; }

const std::optional<std::string>& cachedModelIdentifier() { return hardware().modelIdentifier; }

MacKind cachedMacKind() { return hardware().kind; }

const std::string& macKindSymbol() {
    static const std::string symbol = macKindSymbol(cachedMacKind());
    return symbol;
}

std::string computerName(const MacEnvironment& environment) {
    // The inner call picks the RootFolder overload, whose absent result becomes "Mac".
    return computerName(*environment.root).value_or("Mac");
}

std::string osVersionString(const MacEnvironment& environment) { return osVersionString(*environment.root); }

std::string appVersion() {
    std::string version = VESTREL_APP_VERSION;
    return version.empty() ? "1.0" : version;
}

PeerInfo localPeerInfo(const MacEnvironment& environment) {
    return localPeerInfo(environment, computerName(environment));
}

PeerInfo localPeerInfo(const MacEnvironment& environment, std::string name) {
    PeerInfo info;
    info.deviceID = environment.deviceID();
    info.name = std::move(name);
    info.platform = DevicePlatform::mac;
    info.model = cachedMacKind();
    // Prefers the readable product name and falls back to the model identifier, so the field may
    // hold either, or nothing when both are absent.
    info.modelIdentifier = cachedProductName() ? cachedProductName() : cachedModelIdentifier();
    info.appVersion = appVersion();
    return info;
}

}  // namespace vestrel
