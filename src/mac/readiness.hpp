#pragma once
// Readiness for remote use: does the computer come back after a power cut,
// is its disk encrypted, does it log in by itself, has it a display. Every
// fact comes from the computer's own files, read below a root folder (tests
// point it at fixtures), and from the display server; nothing runs a tool, so
// nothing can hang. A fact that can't be read is unknown (or false for the
// two plain yes/no facts).

#include <optional>
#include <string>
#include <vector>

#include "platform/display_server.hpp"
#include "platform/root_folder.hpp"

namespace vestrel {

struct MacEnvironment;

struct Readiness {
    std::optional<bool> restartsAfterPowerFailure;
    // The root file system sits on an encrypted block device (dm-crypt, LUKS
    // included), below any LVM volumes; unknown when the chain can't be read.
    std::optional<bool> fileVaultIsOn;
    bool logsInAutomatically = false;
    bool hasDisplay = false;
    bool operator==(const Readiness&) const = default;
};

// The restart-after-power-failure setting lives in the firmware, which has no
// readable source here: always unknown.
std::optional<bool> readRestartsAfterPowerFailure();

// Walks the device mapper's slaves from the block device of the root mount
// (/proc/self/mountinfo) through /sys/class/block; true when any device on
// the way is a dm-crypt target ("CRYPT-" uuid).
std::optional<bool> readRootIsEncrypted(const RootFolder& root);

// The automatic-login setting of the display manager that
// /etc/X11/default-display-manager names (GDM, LightDM or SDDM); false for
// any other or none.
bool readLogsInAutomatically(const RootFolder& root);

// The four facts, in the order the checklist lists them.
Readiness probeReadiness(const RootFolder& root, DisplayServer& displays);
// The same, from the environment's root folder and display server.
Readiness probeReadiness(const MacEnvironment& environment);

// One "key=value" line of an INI-style file, with the section it sits in.
struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
};
// Comments (# and ;) and lines without "=" are skipped; keys and values trimmed.
std::vector<IniEntry> parseIni(const std::string& text);

}  // namespace vestrel
