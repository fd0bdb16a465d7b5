/*
 * Sorts a Mac into a kind by trying its sources in turn: product name, model identifier, then the
 * hardware it has. The text rules run before the exact table, so the table decides just for
 * identifiers that contain none of the rule texts, such as "Mac14,3". The kind in turn selects a
 * symbol name, with a general desktop symbol as the fallback.
 */
#include "mac/mac_kind.hpp"

#include <array>
#include <utility>

namespace vestrel {

// Built on the first call and shared from then on, so the returned reference stays valid. Lookups
// need the whole identifier: "Mac14,1" doesn't find "Mac14,12".
const std::map<std::string, MacKind>& macModelTable() {
    static const std::map<std::string, MacKind> table{
        {"Mac14,3", MacKind::macMini},    {"Mac14,12", MacKind::macMini},   {"Mac16,10", MacKind::macMini},
        {"Mac16,11", MacKind::macMini},   {"Mac13,1", MacKind::macStudio},  {"Mac13,2", MacKind::macStudio},
        {"Mac14,13", MacKind::macStudio}, {"Mac14,14", MacKind::macStudio}, {"Mac16,9", MacKind::macStudio},
        {"Mac15,14", MacKind::macStudio}, {"Mac14,8", MacKind::macPro},     {"Mac15,4", MacKind::iMac},
        {"Mac15,5", MacKind::iMac},       {"Mac16,2", MacKind::iMac},       {"Mac16,3", MacKind::iMac},
    };
    return table;
}

std::optional<MacKind> macKindFromName(const std::string& text) {
    // Order matters: "MacBook Pro" must win over "MacBook".
    static const std::array<std::pair<const char*, MacKind>, 11> rules{{
        {"MacBook Pro", MacKind::macBookPro},
        {"MacBookPro", MacKind::macBookPro},
        {"MacBook Air", MacKind::macBookAir},
        {"MacBookAir", MacKind::macBookAir},
        {"MacBook", MacKind::macBook},
        {"iMac", MacKind::iMac},
        {"Mac mini", MacKind::macMini},
        {"Macmini", MacKind::macMini},
        {"Mac Studio", MacKind::macStudio},
        {"Mac Pro", MacKind::macPro},
        {"MacPro", MacKind::macPro},
    }};
    // The match is case-sensitive and may sit anywhere in the text: "MacBookPro18,3" meets the
    // "MacBookPro" rule before the shorter "MacBook" one.
    for (const auto& [needle, kind] : rules) {
        if (text.find(needle) != std::string::npos) return kind;
    }
    return std::nullopt;
}

MacKind detectMacKind(const MacKindFacts& facts) {
    // An absent name becomes empty text, which contains none of the rule texts, so detection moves
    // on to the identifier.
    if (auto kind = macKindFromName(facts.productName.value_or(""))) return *kind;
    if (facts.modelIdentifier) {
        if (auto kind = macKindFromName(*facts.modelIdentifier)) return *kind;
        const auto& table = macModelTable();
        if (auto it = table.find(*facts.modelIdentifier); it != table.end()) return it->second;
    }
    // The battery goes first: a laptop has a built-in panel too and would otherwise count as an
    // iMac.
    if (facts.hasBattery) return MacKind::macBook;
    if (facts.hasBuiltInDisplay) return MacKind::iMac;
    return MacKind::unknown;
}

std::string macKindSymbol(MacKind kind) {
    switch (kind) {
        case MacKind::macMini: return "macmini";
        case MacKind::macStudio: return "macstudio";
        case MacKind::macPro: return "macpro.gen3";
        case MacKind::macBookPro:
        case MacKind::macBookAir:
        case MacKind::macBook: return "macbook";
        case MacKind::iMac:
        case MacKind::unknown: break;
    }
    return "desktopcomputer";
}

}  // namespace vestrel
