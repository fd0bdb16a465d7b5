// Disk encryption of the root file system, from the device mapper's view in
// sysfs: root (ext4) on dm-1 (LVM) on dm-0 (CRYPT-LUKS2) on sda3 is encrypted.

#include <set>
#include <sstream>

#include "mac/readiness.hpp"

namespace vestrel {
namespace {

// mountinfo can be long on machines with many mounts.
constexpr std::size_t kMountInfoLimit = 4 * 1024 * 1024;
// Device chains are short; this only stops a cyclic fixture.
constexpr int kMaxDepth = 16;

// "major:minor" of the last mount on "/" (a later mount hides earlier ones).
std::optional<std::string> rootDeviceNumber(const RootFolder& root) {
    auto mounts = root.read("/proc/self/mountinfo", kMountInfoLimit);
    if (!mounts) return std::nullopt;
    std::optional<std::string> device;
    std::istringstream lines(*mounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, number, mountRoot, mountPoint;
        if (!(fields >> id >> parent >> number >> mountRoot >> mountPoint)) continue;
        if (mountPoint == "/") device = number;
    }
    return device;
}

std::optional<std::string> ueventName(const RootFolder& root, const std::string& deviceNumber) {
    auto uevent = root.read("/sys/dev/block/" + deviceNumber + "/uevent");
    if (!uevent) return std::nullopt;
    std::istringstream lines(*uevent);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("DEVNAME=", 0) == 0) {
            std::string name = trimmed(line.substr(8));
            // A name is one path component; anything else is not a sysfs answer.
            if (name.empty() || name.find('/') != std::string::npos || name == "..") return std::nullopt;
            return name;
        }
    }
    return std::nullopt;
}

// nullopt: a device on the chain couldn't be read.
std::optional<bool> isEncrypted(const RootFolder& root, const std::string& name, int depth,
                                std::set<std::string>& seen) {
    if (depth > kMaxDepth || !seen.insert(name).second) return false;
    const std::string folder = "/sys/class/block/" + name;
    if (auto uuid = root.read(folder + "/dm/uuid")) {
        if (trimmed(*uuid).rfind("CRYPT-", 0) == 0) return true;
    } else if (!root.read(folder + "/dev")) {
        return std::nullopt;  // not a block device we can see
    }
    std::optional<bool> result = false;
    for (const auto& slave : root.list(folder + "/slaves")) {
        if (slave.find('/') != std::string::npos || slave == "..") continue;
        auto below = isEncrypted(root, slave, depth + 1, seen);
        if (below == true) return true;
        if (!below) result = std::nullopt;
    }
    return result;
}

}  // namespace

std::optional<bool> readRootIsEncrypted(const RootFolder& root) {
    auto number = rootDeviceNumber(root);
    // Major 0: a file system without a block device (overlay, btrfs subvolume, tmpfs).
    if (!number || number->rfind("0:", 0) == 0) return std::nullopt;
    auto name = ueventName(root, *number);
    if (!name) return std::nullopt;
    std::set<std::string> seen;
    return isEncrypted(root, *name, 0, seen);
}

}  // namespace vestrel
