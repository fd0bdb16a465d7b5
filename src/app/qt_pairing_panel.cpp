#include "app/qt_pairing_panel.hpp"

#include "app/window_manager_hints.hpp"
#include "ui/pairing_request_view.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {

QtPairingPanel::QtPairingPanel()
    : holder_({QStringLiteral("pairingPanel"), QStringLiteral("Vestrel Host"),
               Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint,
               QSize(Metrics::pairingWidth, Metrics::pairingHeight)}) {
    holder_.onShown = [](QWidget& window) { keepOnEveryWorkspaceAndAbove(window); };
}

QtPairingPanel::~QtPairingPanel() = default;

void QtPairingPanel::show(const PairingRequest&) {
    // The view reads the request from the model, and follows it when it changes.
    holder_.show(new PairingRequestView(model_.lock()));
}

void QtPairingPanel::close() { holder_.hide(); }

}  // namespace vestrel
