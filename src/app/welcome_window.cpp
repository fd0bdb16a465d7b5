/*
 * Shows the welcome through a window holder, with the completion flag in the user defaults as its
 * lasting state. Each show reads that flag and hands the holder a new view, whose callback leads
 * to dismiss.
 */
#include "app/welcome_window.hpp"

#include <QApplication>

#include <nlohmann/json.hpp>

#include "ui/ui_style.hpp"

namespace vestrel {

bool shouldShowWelcome(bool didWelcome, bool canRecordScreen, bool canControl) {
    // Completed but with screen recording denied gives !(true && false && true), so the welcome
    // shows again.
    return !(didWelcome && canRecordScreen && canControl);
}

bool initialStartsWithMac(bool opensAtLogin, bool didWelcome) { return opensAtLogin || !didWelcome; }

WelcomeWindow::WelcomeWindow(std::shared_ptr<UserDefaults> defaults, WelcomeView::PermissionRequests requests,
                             MainActorTimers timers)
    : defaults_(std::move(defaults)),
      requests_(std::move(requests)),
      timers_(std::move(timers)),
      holder_({QStringLiteral("welcomeWindow"), QStringLiteral("Welcome to Vestrel Host"), Qt::Window,
               QSize(Metrics::welcomeWidth, Metrics::welcomeHeight)}) {}

void WelcomeWindow::show(const std::shared_ptr<HostModel>& model) {
    const bool didWelcome = defaults_->boolValue(HostModel::Keys::didWelcome);
    // Without a model the flag alone decides: on before completion, off after it.
    const bool startsWithMac = initialStartsWithMac(model && model->opensAtLogin(), didWelcome);
    holder_.show(new WelcomeView(model, startsWithMac, [this] { dismiss(); }, requests_, timers_));
    QApplication::setActiveWindow(holder_.window());
}

void WelcomeWindow::dismiss() {
    defaults_->set(HostModel::Keys::didWelcome, true);
    holder_.hide();
}

}  // namespace vestrel
