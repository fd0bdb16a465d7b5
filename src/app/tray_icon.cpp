#include "app/tray_icon.hpp"

#include "app/menu_window.hpp"
#include "ui/symbol_catalog.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {

TrayIcon::TrayIcon(std::shared_ptr<HostModel> model, MenuWindow& menu) : model_(model), menu_(menu) {
    icon_.setToolTip(QString::fromLatin1(name));
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason reason) {
        // Some trays report only the context click: both open the menu window.
        // Qt reports a click close in time and place to the one before as a
        // double click instead of a trigger, even when that earlier click's
        // menu is already closed: it opens the menu too.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context &&
            reason != QSystemTrayIcon::DoubleClick)
            return;
        if (menu_.isVisible()) {
            menu_.hide();
            return;
        }
        menu_.showBelow(icon_.geometry());
    });
    if (model) observations_.push_back(model->observe(HostModel::Property::viewers, [this] { sync(); }));
    sync();
    icon_.show();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::sync() {
    auto model = model_.lock();
    const std::string symbol = model ? model->menuSymbol() : std::string("macbook");
    if (symbol == symbol_) return;
    symbol_ = symbol;
    QIcon picture;
    for (int pixels : {16, 22, 24, 32, 48, 64})
        picture.addPixmap(SymbolCatalog::pixmap(symbol, pixels, toneColor(Tone::primary)));
    icon_.setIcon(picture);
}

}  // namespace vestrel
