/*
 * Checks what is found out about a machine's readiness: whether the root file system is encrypted,
 * whether someone is logged in automatically and whether a display is there. The tests describe a
 * machine as a map from path to text, write it into a fixture folder and let the readers work on
 * that. Encryption is traced from the mount table through sysfs to the devices below, automatic
 * login from the named display manager to its own settings. Where encryption can't be determined
 * the answer is nullopt, while automatic login is then false.
 */
#include "mac/readiness.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "support/fixture_folder.hpp"
#include "support/platform/fake_display_server.hpp"

namespace vestrel {
namespace {

using test::FixtureFolder;
using Files = std::map<std::string, std::string>;

// The third field, 8:2, is the device number that leads to /sys/dev/block/8:2; the fifth is the
// mount point.
const std::string kRootOnSda2 = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n";

// Block devices as sysfs shows them: name -> (dm uuid or "", slaves).
struct Block {
    // Empty for a device that doesn't come from the device mapper; its dm/uuid file is then left
    // out.
    std::string uuid;
    std::vector<std::string> slaves;
};

// The uevent file turns the root's number into a name, and the entries under /sys/class/block
// carry the chain on from there, slave by slave. Only names in devices get an entry of their own,
// so a slave missing from the map is named but can't be followed.
Files blockDevices(const std::string& rootNumber, const std::string& rootName,
                   const std::map<std::string, Block>& devices) {
    Files files;
    files["/sys/dev/block/" + rootNumber + "/uevent"] = "MAJOR=x\nMINOR=y\nDEVNAME=" + rootName + "\nDEVTYPE=disk\n";
    for (const auto& [name, block] : devices) {
        // The number is the same for all devices, even for sda2, which the mount table calls 8:2,
        // so the expected results don't rest on it.
        files["/sys/class/block/" + name + "/dev"] = "253:0\n";
        if (!block.uuid.empty()) files["/sys/class/block/" + name + "/dm/uuid"] = block.uuid + "\n";
        // The slave is told by the file's name, so the content stays empty.
        for (const auto& slave : block.slaves) files["/sys/class/block/" + name + "/slaves/" + slave] = "";
    }
    return files;
}

Files merged(Files a, const Files& b) {
    // insert leaves an existing key alone, so on a clash the text from a stays.
    a.insert(b.begin(), b.end());
    return a;
}

TEST(Readiness, RootEncryptionFollowsTheDeviceMapperChain) {
    const std::string rootOnDm1 = "1 0 0:21 / / rw - overlay overlay rw\n"  // hidden by the later mount
                                  "25 1 253:1 / / rw,relatime - ext4 /dev/mapper/vg-root rw\n";
    struct Case {
        const char* name;
        Files files;
        // true for an encrypted layer on the way down, false when the chain ends without one,
        // nullopt when it can't be followed.
        std::optional<bool> expected;
    };
    // The first case runs from number 253:1 to dm-1, whose LVM uuid doesn't settle it, and on to
    // dm-0, whose CRYPT- prefix gives true. With sda3 directly below dm-1 the walk ends at a
    // device without a uuid and gives false. dm-9 has no entry of its own, so the answer is
    // unknown and not false. A DEVNAME with ../ would lead out of the block folder and gives
    // nullopt.
    const Case cases[] = {
        {"LUKS below LVM",
         merged({{"/proc/self/mountinfo", rootOnDm1}},
                blockDevices("253:1", "dm-1",
                             {{"dm-1", {"LVM-abc", {"dm-0"}}},
                              {"dm-0", {"CRYPT-LUKS2-0123-luks", {"sda3"}}},
                              {"sda3", {}}})),
         true},
        {"plain dm-crypt directly",
         merged({{"/proc/self/mountinfo", "25 1 253:1 / / rw - ext4 /dev/dm-1 rw\n"}},
                blockDevices("253:1", "dm-1", {{"dm-1", {"CRYPT-PLAIN-x", {"sda1"}}}, {"sda1", {}}})),
         true},
        {"LVM on a bare disk", merged({{"/proc/self/mountinfo", rootOnDm1}},
                                      blockDevices("253:1", "dm-1", {{"dm-1", {"LVM-abc", {"sda3"}}}, {"sda3", {}}})),
         false},
        {"a plain partition",
         merged({{"/proc/self/mountinfo", kRootOnSda2}}, blockDevices("8:2", "sda2", {{"sda2", {}}})), false},
        {"a slave that can't be seen",
         merged({{"/proc/self/mountinfo", rootOnDm1}},
                blockDevices("253:1", "dm-1", {{"dm-1", {"LVM-abc", {"dm-9"}}}})),
         std::nullopt},
        {"a root without a block device", {{"/proc/self/mountinfo", "1 0 0:21 / / rw - overlay overlay rw\n"}},
         std::nullopt},
        {"no mount table", {}, std::nullopt},
        {"an unknown device number", {{"/proc/self/mountinfo", kRootOnSda2}}, std::nullopt},
        {"a name that leaves sysfs",
         {{"/proc/self/mountinfo", kRootOnSda2}, {"/sys/dev/block/8:2/uevent", "DEVNAME=../../etc\n"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        FixtureFolder folder;
        for (const auto& [path, text] : c.files) folder.write(path, text);
        EXPECT_EQ(readRootIsEncrypted(RootFolder(folder.path())), c.expected) << c.name;
    }
}

TEST(Readiness, AutomaticLoginFromTheActiveDisplayManager) {
    struct Case {
        const char* name;
        Files files;
        // There is no unknown here: an unrecognised or unnamed display manager gives the same
        // false as a login that is off.
        bool expected;
    };
    const std::string gdm = "/usr/sbin/gdm3\n";
    // The program named in default-display-manager decides which settings are read, so a GDM
    // setting has no effect under LightDM. Lines starting with # are skipped, blanks around = are
    // allowed, True counts as true, and a key counts only in its own section. For LightDM the main
    // file has the last word: sam from the drop-in is cleared by the empty autologin-user, which
    // gives false.
    const Case cases[] = {
        {"GDM enabled",
         {{"/etc/X11/default-display-manager", gdm},
          {"/etc/gdm3/daemon.conf", "[daemon]\n# AutomaticLoginEnable = false\nAutomaticLoginEnable = true\n"
                                    "AutomaticLogin = sam\n[security]\n"}},
         true},
        {"GDM with a user but not enabled",
         {{"/etc/X11/default-display-manager", gdm},
          {"/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=false\nAutomaticLogin=sam\n"}},
         false},
        {"GDM enabled in another section",
         {{"/etc/X11/default-display-manager", gdm},
          {"/etc/gdm3/daemon.conf", "[security]\nAutomaticLoginEnable=true\nAutomaticLogin=sam\n"}},
         false},
        {"GDM's custom.conf elsewhere",
         {{"/etc/X11/default-display-manager", "/usr/sbin/gdm\n"},
          {"/etc/gdm/custom.conf", "[daemon]\nAutomaticLoginEnable=True\nAutomaticLogin=sam\n"}},
         true},
        {"LightDM with a user",
         {{"/etc/X11/default-display-manager", "/usr/sbin/lightdm\n"},
          {"/etc/lightdm/lightdm.conf", "[Seat:*]\n#autologin-user=\nautologin-user=sam\n"}},
         true},
        {"LightDM cleared by its main file",
         {{"/etc/X11/default-display-manager", "/usr/sbin/lightdm\n"},
          {"/etc/lightdm/lightdm.conf.d/50-auto.conf", "[SeatDefaults]\nautologin-user=sam\n"},
          {"/etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=\n"}},
         false},
        {"SDDM from a drop-in",
         {{"/etc/X11/default-display-manager", "/usr/bin/sddm\n"},
          {"/etc/sddm.conf.d/autologin.conf", "[Autologin]\nUser=sam\nSession=plasma\n"}},
         true},
        {"SDDM without a user",
         {{"/etc/X11/default-display-manager", "/usr/bin/sddm\n"}, {"/etc/sddm.conf", "[Autologin]\nSession=plasma\n"}},
         false},
        {"another display manager's setting is not read",
         {{"/etc/X11/default-display-manager", "/usr/sbin/lightdm\n"},
          {"/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=sam\n"}},
         false},
        {"no display manager named",
         {{"/etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=sam\n"}}, false},
        {"an unknown display manager", {{"/etc/X11/default-display-manager", "/usr/bin/xdm\n"}}, false},
    };
    for (const auto& c : cases) {
        FixtureFolder folder;
        for (const auto& [path, text] : c.files) folder.write(path, text);
        EXPECT_EQ(readLogsInAutomatically(RootFolder(folder.path())), c.expected) << c.name;
    }
}

TEST(Readiness, ProbeGathersTheFourFacts) {
    FixtureFolder folder;
    // One folder answers both facts read from files: sda2 without a uuid means no encryption, and
    // the SDDM user means automatic login.
    for (const auto& [path, text] : blockDevices("8:2", "sda2", {{"sda2", {}}})) folder.write(path, text);
    folder.write("/proc/self/mountinfo", kRootOnSda2);
    folder.write("/etc/X11/default-display-manager", "/usr/bin/sddm\n");
    folder.write("/etc/sddm.conf", "[Autologin]\nUser=sam\n");
    FakeDisplayServer displays;
    displays.online = {Monitor{.id = 1, .outputName = "HDMI-1", .width = 1920, .height = 1080}};

    // The last three values are root encryption, automatic login and the presence of an online
    // display.
    EXPECT_EQ(probeReadiness(RootFolder(folder.path()), displays), (Readiness{std::nullopt, false, true, true}));

    FakeDisplayServer headless;
    // The folder "missing" is never created, so encryption turns from false to unknown, while
    // automatic login becomes a plain false.
    EXPECT_EQ(probeReadiness(RootFolder(folder.path() / "missing"), headless),
              (Readiness{std::nullopt, std::nullopt, false, false}));
}

}  // namespace
}  // namespace vestrel
