/*
 * Puts a new PairingRequestView into the one window holder on each show and hides that window on
 * close, leaving the holder ready for the next request.
 */
#include "app/qt_pairing_panel.hpp"

#include "app/window_manager_hints.hpp"
#include "ui/pairing_request_view.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {

QtPairingPanel::QtPairingPanel(MainActorTimers timers)
    : timers_(std::move(timers)),
      holder_({QStringLiteral("pairingPanel"), QStringLiteral("Vestrel Host"),
               Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint,
               QSize(Metrics::pairingWidth, Metrics::pairingHeight)}) {
    // Set in the constructor, so it is in place before the first show.
    holder_.onShown = [](QWidget& window) { keepOnEveryWorkspaceAndAbove(window); };
}

QtPairingPanel::~QtPairingPanel() = default;

void QtPairingPanel::show(const std::shared_ptr<HostModel>& model, const PairingRequest& request) {
    // The view shows this request, and follows the model's when it changes.
    holder_.show(new PairingRequestView(model, request, timers_));
}

void QtPairingPanel::close() { holder_.hide(); }

}  // namespace vestrel
