#pragma once
// The tray icon: the host's one permanent surface. Its picture is the model's
// menu symbol (it follows the model: viewers change it), its name "Vestrel
// Host", and a click opens the menu window below it. Main actor.

#include <QSystemTrayIcon>

#include <memory>

#include "model/host_model.hpp"

namespace vestrel {

class MenuWindow;

class TrayIcon {
public:
    static constexpr const char* name = "Vestrel Host";

    TrayIcon(std::shared_ptr<HostModel> model, MenuWindow& menu);
    ~TrayIcon();

    static bool desktopHasTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QSystemTrayIcon& icon() { return icon_; }
    const std::string& shownSymbol() const { return symbol_; }

private:
    void sync();
    std::weak_ptr<HostModel> model_;
    MenuWindow& menu_;
    QSystemTrayIcon icon_;
    std::string symbol_;
    std::vector<ObservationToken> observations_;
};

}  // namespace vestrel
