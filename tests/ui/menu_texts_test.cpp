/*
 * Checks the functions that turn model values into the menu's words, symbols and colours, without
 * widgets or a model; what they need, the present time included, is passed as an argument.
 */
#include "ui/menu_texts.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(ViewerRowText, DetailLineJoinsWhatApplies) {
    // This case has both connection flags set, and the relay wins over device to device.
    EXPECT_EQ(viewerDetailLine("Built-in", false, true, true), "Built-in \u00B7 Through the relay");
    EXPECT_EQ(viewerDetailLine("Built-in", false, false, false), "Built-in");
    EXPECT_EQ(viewerDetailLine("Built-in", true, true, false), "Built-in \u00B7 Test picture \u00B7 Through the relay");
    EXPECT_EQ(viewerDetailLine("Built-in", false, false, true), "Built-in \u00B7 Device to device");
    // A missing name still keeps its place, so the line begins with the separator.
    EXPECT_EQ(viewerDetailLine("", true, false, false), " \u00B7 Test picture");
}

TEST(ViewerRowText, PlatformSymbols) {
    EXPECT_EQ(platformSymbol(DevicePlatform::mac), "macbook");
    EXPECT_EQ(platformSymbol(DevicePlatform::iPhone), "iphone");
    // This kind shares the phone's symbol and has none of its own.
    EXPECT_EQ(platformSymbol(DevicePlatform::duo), "iphone");
    EXPECT_EQ(platformSymbol(DevicePlatform::iPad), "ipad");
    EXPECT_EQ(platformSymbol(DevicePlatform::vision), "vision.pro");
}

TEST(HeaderText, StatusDotIsGreenOnlyWhenReadyAtTheConsole) {
    EXPECT_EQ(statusDotTone(ServerStarting{}, true), Tone::orange);
    EXPECT_EQ(statusDotTone(ServerFailed{"port busy"}, true), Tone::orange);
    // Being ready isn't enough: the second argument has to be true as well.
    EXPECT_EQ(statusDotTone(ServerReady{51515}, false), Tone::orange);
    EXPECT_EQ(statusDotTone(ServerReady{51515}, true), Tone::green);
}

TEST(FooterText, PortShowsOnlyWhileReady) {
    EXPECT_EQ(footerText("1.0.0", ServerStarting{}), "Vestrel Host 1.0.0");
    EXPECT_EQ(footerText("1.0.0", ServerFailed{"x"}), "Vestrel Host 1.0.0");
    EXPECT_EQ(footerText("1.0.0", ServerReady{51515}), "Vestrel Host 1.0.0 \u00B7 port 51515");
}

TEST(PairedDeviceText, PairedDateUntilFirstUseThenLastUsed) {
    const auto now = std::chrono::system_clock::now();
    // Only the opening words and, further down, the 5 of five minutes are checked, not the full
    // caption.
    const auto paired = pairedDeviceCaption(now - std::chrono::hours(24 * 40), std::nullopt, now);
    EXPECT_TRUE(paired.starts_with("Paired ")) << paired;
    const auto used = pairedDeviceCaption(now - std::chrono::hours(24 * 40), now - std::chrono::minutes(5), now);
    EXPECT_TRUE(used.starts_with("Last used ")) << used;
    EXPECT_NE(used.find('5'), std::string::npos) << used;
}

TEST(MenuKinds, LaptopsAreTheThreeMacBooks) {
    for (MacKind kind : {MacKind::macBookPro, MacKind::macBookAir, MacKind::macBook}) EXPECT_TRUE(isLaptop(kind));
    for (MacKind kind : {MacKind::iMac, MacKind::macMini, MacKind::macStudio, MacKind::macPro, MacKind::unknown}) {
        // An unknown kind counts as no laptop, so it gets the desktop layout.
        EXPECT_FALSE(isLaptop(kind));
    }
}

}  // namespace
}  // namespace vestrel
