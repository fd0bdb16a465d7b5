/*
 * Collects the readiness facts and provides a stateless parser for INI-style text. Both public
 * probes first assert that they are off the main actor, because reading files and asking the
 * display server can block. They then settle the display question themselves and leave the other
 * facts to one common helper.
 */
#include "mac/readiness.hpp"

#include <sstream>

#include "base/main_actor.hpp"
#include "mac/mac_environment.hpp"

namespace vestrel {

std::optional<bool> readRestartsAfterPowerFailure() { return std::nullopt; }

std::vector<IniEntry> parseIni(const std::string& text) {
    std::vector<IniEntry> entries;
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        std::string content = trimmed(line);
        if (content.empty() || content.front() == '#' || content.front() == ';') continue;
        if (content.front() == '[') {
            auto close = content.find(']');
            // For "[daemon]" the bracket is at 7, and the six characters from 1 give "daemon". A
            // header without its closing bracket is dropped, and the previous section stays in
            // force.
            if (close != std::string::npos) section = trimmed(content.substr(1, close - 1));
            continue;
        }
        auto equals = content.find('=');
        if (equals == std::string::npos) continue;
        // Splitting at the first "=" keeps later ones in the value: "a = b=c" gives "a" and "b=c".
        // Repeated keys stay separate, in file order.
        entries.push_back({section, trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))});
    }
    return entries;
}

namespace {

Readiness probe(const RootFolder& root, bool hasDisplay) {
    Readiness readiness;
    readiness.restartsAfterPowerFailure = readRestartsAfterPowerFailure();
    readiness.fileVaultIsOn = readRootIsEncrypted(root);
    readiness.logsInAutomatically = readLogsInAutomatically(root);
    readiness.hasDisplay = hasDisplay;
    return readiness;
}

}  // namespace

Readiness probeReadiness(const RootFolder& root, DisplayServer& displays) {
    assertNotOnMainActor("The readiness probe");
    return probe(root, !displays.onlineMonitors().empty());
}

Readiness probeReadiness(const MacEnvironment& environment) {
    assertNotOnMainActor("The readiness probe");
    // An environment without a display server has no display.
    const bool hasDisplay = environment.displays && !environment.displays->onlineMonitors().empty();
    // Without a root folder the real "/" is read; the temporary lasts until probe returns.
    return probe(environment.root ? *environment.root : RootFolder("/"), hasDisplay);
}

}  // namespace vestrel
