#pragma once
// Which kind of Mac this computer counts as, and the symbol shown for it.
// On other hardware the name rules match nothing, so a system battery gives
// macBook, a built-in panel iMac, and anything else unknown.

#include <map>
#include <optional>
#include <string>

#include "wire/peer_info.hpp"

namespace vestrel {

// Exact model identifiers of the desktop Macs whose identifier names no kind.
const std::map<std::string, MacKind>& macModelTable();

// The first of the ordered substring rules that the text contains.
std::optional<MacKind> macKindFromName(const std::string& text);

// What detection looks at, in the order it looks.
struct MacKindFacts {
    std::optional<std::string> productName;
    std::optional<std::string> modelIdentifier;
    bool hasBattery = false;
    bool hasBuiltInDisplay = false;
};
MacKind detectMacKind(const MacKindFacts& facts);

// The system symbol name for a kind.
std::string macKindSymbol(MacKind kind);

}  // namespace vestrel
