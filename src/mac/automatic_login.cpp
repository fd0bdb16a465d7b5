// Automatic login, from the active display manager's own configuration. Each
// reads its files in its own order, later settings overriding earlier ones.

#include <algorithm>
#include <cctype>

#include "mac/readiness.hpp"

namespace vestrel {
namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value the files give `key` in one of `sections`, the last one winning.
std::string lastValue(const RootFolder& root, const std::vector<std::string>& files,
                      const std::vector<std::string>& sections, const std::string& key) {
    std::string value;
    for (const auto& file : files) {
        auto text = root.read(file);
        if (!text) continue;
        for (const auto& entry : parseIni(*text)) {
            if (entry.key != key) continue;
            if (std::find(sections.begin(), sections.end(), entry.section) == sections.end()) continue;
            value = entry.value;
        }
    }
    return value;
}

// A folder's "*.conf" files in name order, then the main file.
std::vector<std::string> configFiles(const RootFolder& root, const std::vector<std::string>& folders,
                                     const std::string& mainFile) {
    std::vector<std::string> files;
    for (const auto& folder : folders) {
        for (const auto& name : root.list(folder)) {
            if (name.size() > 5 && name.ends_with(".conf")) files.push_back(folder + "/" + name);
        }
    }
    if (!mainFile.empty()) files.push_back(mainFile);
    return files;
}

bool gdmLogsIn(const RootFolder& root) {
    // Debian's gdm3 reads daemon.conf; other builds custom.conf. GDM reads one.
    for (const char* file : {"/etc/gdm3/daemon.conf", "/etc/gdm3/custom.conf", "/etc/gdm/custom.conf"}) {
        if (!root.read(file)) continue;
        std::string enabled = lowercase(lastValue(root, {file}, {"daemon"}, "AutomaticLoginEnable"));
        std::string user = lastValue(root, {file}, {"daemon"}, "AutomaticLogin");
        return (enabled == "true" || enabled == "1") && !user.empty();
    }
    return false;
}

bool lightdmLogsIn(const RootFolder& root) {
    auto files = configFiles(root, {"/usr/share/lightdm/lightdm.conf.d", "/etc/lightdm/lightdm.conf.d"},
                             "/etc/lightdm/lightdm.conf");
    return !lastValue(root, files, {"Seat:*", "Seat:seat0", "SeatDefaults"}, "autologin-user").empty();
}

bool sddmLogsIn(const RootFolder& root) {
    auto files = configFiles(root, {"/usr/lib/sddm/sddm.conf.d", "/etc/sddm.conf.d"}, "/etc/sddm.conf");
    return !lastValue(root, files, {"Autologin"}, "User").empty();
}

}  // namespace

bool readLogsInAutomatically(const RootFolder& root) {
    auto named = root.read("/etc/X11/default-display-manager");
    if (!named) return false;
    std::string path = trimmed(*named);
    std::string program = path.substr(path.find_last_of('/') + 1);
    if (program == "gdm3" || program == "gdm") return gdmLogsIn(root);
    if (program == "lightdm") return lightdmLogsIn(root);
    if (program == "sddm") return sddmLogsIn(root);
    return false;
}

}  // namespace vestrel
