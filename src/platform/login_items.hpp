#pragma once
// LoginItems: whether the host opens when the user logs in. The Linux backend
// is an XDG autostart entry, $XDG_CONFIG_HOME/autostart/app.quintar.host.desktop,
// that starts this executable. Its test double is in tests/support. Its
// calls touch the disk: never on the main actor.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vestrel {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval };

class LoginItems {
public:
    virtual ~LoginItems() = default;
    virtual Result<void> registerItem() = 0;
    virtual Result<void> unregisterItem() = 0;
    virtual LoginItemStatus status() const = 0;
};

class XdgAutostart final : public LoginItems {
public:
    static constexpr const char* kFileName = "app.quintar.host.desktop";

    // configHome: $XDG_CONFIG_HOME; executable: the program the entry starts.
    XdgAutostart(std::filesystem::path configHome, std::string executable);

    Result<void> registerItem() override;
    Result<void> unregisterItem() override;
    LoginItemStatus status() const override;

    std::filesystem::path entryPath() const;

private:
    std::filesystem::path configHome_;
    std::string executable_;
};

// The Linux backend ($XDG_CONFIG_HOME, default ~/.config, and this process's
// executable), made afresh; its owner keeps it and passes it on.
std::shared_ptr<LoginItems> systemLoginItems();

// The Exec= value that runs exactly this program: quoted and escaped as the
// desktop entry format asks; an error for a path no entry can hold.
Result<std::string> desktopExecValue(const std::string& program);

}  // namespace vestrel
