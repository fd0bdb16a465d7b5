/*
 * Checks how the product name, model identifier, computer name, OS version and peer info are read
 * from Linux system files. The tests write those files into a fixture folder and hand a RootFolder
 * over its path to the function under test, so the expected names don't depend on the machine.
 * Several tests rewrite files in one folder between calls, so their steps must stay in order.
 */
#include "mac/identity.hpp"

#include <gtest/gtest.h>

#include "mac/mac_environment.hpp"
#include "support/fixture_folder.hpp"
#include "support/mac_doubles.hpp"

namespace vestrel {
namespace {

using test::FixtureFolder;

const std::string kModel = "/sys/firmware/devicetree/base/model";
const std::string kFamily = "/sys/class/dmi/id/product_family";
const std::string kProduct = "/sys/class/dmi/id/product_name";

TEST(Identity, ProductNameIsTrimmedAndFallsThroughEmptySources) {
    struct Case {
        const char* label;
        // A nullopt leaves the file unwritten, whereas an empty string writes an empty file;
        // neither may yield a name.
        std::optional<std::string> model;
        std::optional<std::string> family;
        std::optional<std::string> expected;
    };
    // The lengths passed to std::string keep the NULs that a plain literal would lose: the first
    // name has 28 characters and two NULs, hence 30. The byte 0xFF can't occur in UTF-8 and comes
    // back as U+FFFD, the three bytes EF BF BD.
    const Case cases[] = {
        {"trailing NULs", std::string("Apple MacBook Air (M2, 2022)\0\0", 30), std::nullopt,
         "Apple MacBook Air (M2, 2022)"},
        {"blanks around", std::string(" MacBook Pro \n"), std::nullopt, "MacBook Pro"},
        {"only NULs and blanks: next source", std::string("\0 \0 ", 4), std::string("MacBook Pro\n"), "MacBook Pro"},
        {"both empty", std::string(""), std::string("\0\0", 2), std::nullopt},
        {"none at all", std::nullopt, std::nullopt, std::nullopt},
        {"invalid UTF-8 replaced", std::string("Mac\xFFmini"), std::nullopt, "Mac\xEF\xBF\xBDmini"},
    };
    for (const auto& c : cases) {
        FixtureFolder root;
        if (c.model) root.write(kModel, *c.model);
        if (c.family) root.write(kFamily, *c.family);
        EXPECT_EQ(macProductName(RootFolder(root.path())), c.expected) << c.label;
    }
}

TEST(Identity, ModelIdentifierStopsAtTheFirstNul) {
    FixtureFolder root;
    EXPECT_EQ(macModelIdentifier(RootFolder(root.path())), std::nullopt);
    // 14 characters, a newline, a NUL and four more letters make 20 bytes. The text after the NUL
    // must not reach the identifier, and the newline before it goes too.
    root.write(kProduct, std::string("MacBookPro15,1\n\0junk", 20));
    EXPECT_EQ(macModelIdentifier(RootFolder(root.path())), "MacBookPro15,1");
    root.write(kProduct, std::string("\0\0\0", 3));
    EXPECT_EQ(macModelIdentifier(RootFolder(root.path())), std::nullopt);
}

TEST(Identity, ComputerNamePrefersThePrettyNameThenTheHostName) {
    FixtureFolder root;
    EXPECT_EQ(computerName(RootFolder(root.path())), std::nullopt);
    root.write("/proc/sys/kernel/hostname", "studio-box\n");
    EXPECT_EQ(computerName(RootFolder(root.path())), "studio-box");
    root.write("/etc/machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Ann's \\\"Studio\\\"\"\n");
    EXPECT_EQ(computerName(RootFolder(root.path())), "Ann's \"Studio\"");
    // An empty pretty name counts as none, so the host name written earlier shows again.
    root.write("/etc/machine-info", "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(computerName(RootFolder(root.path())), "studio-box");
}

TEST(Identity, OsVersionIsThePrettyNameOfOsRelease) {
    FixtureFolder root;
    EXPECT_EQ(osVersionString(RootFolder(root.path())), "Linux");
    root.write("/usr/lib/os-release", "NAME=Debian\nPRETTY_NAME='Debian GNU/Linux 12 (lib)'\n");
    EXPECT_EQ(osVersionString(RootFolder(root.path())), "Debian GNU/Linux 12 (lib)");
    // Both files now exist, and the one in /etc wins over the one in /usr/lib.
    root.write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(osVersionString(RootFolder(root.path())), "Debian GNU/Linux 12 (bookworm)");
}

TEST(Identity, LocalPeerInfoUsesTheEnvironmentsDeviceIdentifierAndCurrentName) {
    test::MacDoubles mac;
    mac.root.write("/proc/sys/kernel/hostname", "first-name\n");

    PeerInfo info = localPeerInfo(mac.environment);
    EXPECT_EQ(info.deviceID, mac.deviceID);
    EXPECT_EQ(info.name, "first-name");
    EXPECT_EQ(info.platform, DevicePlatform::mac);
    // cachedMacKind takes no root folder, so the expected kind is asked from it and not written
    // out.
    EXPECT_EQ(info.model, cachedMacKind());
    EXPECT_FALSE(info.appVersion.empty());

    // The name is read again on every call.
    mac.root.write("/proc/sys/kernel/hostname", "");
    // An emptied host name leaves nothing to use, so the fixed fallback appears.
    EXPECT_EQ(localPeerInfo(mac.environment).name, "Mac");
}

}  // namespace
}  // namespace vestrel
