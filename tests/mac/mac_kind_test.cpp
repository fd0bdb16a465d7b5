/*
 * Checks how a Mac's kind is worked out from a few facts and which symbols and table entries go
 * with the kinds. The facts are filled in by hand, so no case needs files or hardware. The first
 * test fixes the order in which the facts are asked, the second the constant data.
 */
#include "mac/mac_kind.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

struct KindCase {
    const char* label;
    // In order: product name, model identifier, has a battery, has a built-in panel.
    MacKindFacts facts;
    MacKind expected;
};

TEST(MacKind, DetectionFollowsNameThenIdentifierThenTableThenBatteryThenPanel) {
    // Some cases set facts that disagree, to show which wins: the name iMac beats Mac14,3 and a
    // battery, and a battery beats a panel when both are true. Latitude and 20QD match nothing, so
    // there the panel decides.
    const KindCase cases[] = {
        {"air with chip and year", {"Apple MacBook Air (M2, 2022)", std::nullopt, false, false}, MacKind::macBookAir},
        {"pro before plain MacBook", {"MacBook Pro", std::nullopt, false, false}, MacKind::macBookPro},
        {"name beats identifier", {"iMac", "Mac14,3", true, false}, MacKind::iMac},
        {"table", {std::nullopt, "Mac14,3", false, false}, MacKind::macMini},
        {"table studio", {std::nullopt, "Mac15,14", false, false}, MacKind::macStudio},
        {"identifier substring mini", {std::nullopt, "Macmini9,1", false, false}, MacKind::macMini},
        {"identifier substring pro", {std::nullopt, "MacBookPro18,3", false, false}, MacKind::macBookPro},
        {"unknown identifier, battery", {std::nullopt, "ThinkPad X1", true, true}, MacKind::macBook},
        {"unknown identifier, built-in panel", {"Latitude", "20QD", false, true}, MacKind::iMac},
        {"nothing", {std::nullopt, std::nullopt, false, false}, MacKind::unknown},
        {"case matters", {"macbook pro", "mac14,3", false, false}, MacKind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(detectMacKind(c.facts), c.expected) << c.label;
}

TEST(MacKind, SymbolsAndTable) {
    EXPECT_EQ(macKindSymbol(MacKind::unknown), "desktopcomputer");
    EXPECT_EQ(macKindSymbol(MacKind::iMac), "desktopcomputer");
    EXPECT_EQ(macKindSymbol(MacKind::macMini), "macmini");
    EXPECT_EQ(macKindSymbol(MacKind::macStudio), "macstudio");
    EXPECT_EQ(macKindSymbol(MacKind::macPro), "macpro.gen3");
    for (auto kind : {MacKind::macBookPro, MacKind::macBookAir, MacKind::macBook}) {
        EXPECT_EQ(macKindSymbol(kind), "macbook");
    }
    // The count catches an entry added or dropped by accident; at() throws for a missing
    // identifier, so a lost key fails the test too.
    EXPECT_EQ(macModelTable().size(), 15u);
    EXPECT_EQ(macModelTable().at("Mac14,8"), MacKind::macPro);
    EXPECT_EQ(macModelTable().at("Mac16,3"), MacKind::iMac);
}

}  // namespace
}  // namespace vestrel
