#pragma once
// Who this computer is: its product name, model identifier and kind (each
// worked out once per process), its name, operating system and application
// versions, and the PeerInfo by which it introduces itself.
// Sources: the device tree or DMI for the hardware, /etc/machine-info and the
// host name for the name, /etc/os-release for the system.

#include <optional>
#include <string>

#include "platform/root_folder.hpp"
#include "wire/peer_info.hpp"

namespace vestrel {

// Readers over a root folder (tests use fixtures).
std::optional<std::string> macProductName(const RootFolder& root);
std::optional<std::string> macModelIdentifier(const RootFolder& root);
// The owner's name for the computer (PRETTY_HOSTNAME), else the host name;
// absent when neither gives text.
std::optional<std::string> computerName(const RootFolder& root);
std::string osVersionString(const RootFolder& root);

// KEY=value lines of an os-release style file; quotes and escapes removed.
std::optional<std::string> environmentFileValue(const std::string& text, const std::string& key);

struct MacEnvironment;

// Process-wide, worked out once on first use from the system's own sources
// (the root folder "/" and the X display).
const std::optional<std::string>& cachedProductName();
const std::optional<std::string>& cachedModelIdentifier();
MacKind cachedMacKind();
const std::string& macKindSymbol();

// Current values, read on every call.
std::string computerName(const MacEnvironment& environment);  // "Mac" when the system gives no name
std::string osVersionString(const MacEnvironment& environment);
std::string appVersion();

// This computer's identity, built afresh on every call.
PeerInfo localPeerInfo(const MacEnvironment& environment);
// The same under a name already read.
PeerInfo localPeerInfo(const MacEnvironment& environment, std::string name);

}  // namespace vestrel
