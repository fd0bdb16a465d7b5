#pragma once
// The first-run welcome window (560 × 620): made on its first show, kept for
// the life of the process and given a fresh WelcomeView on every show. Its
// "Done" records that the welcome was completed ("didWelcome") and hides it.
// Main actor.

#include <memory>

#include "model/host_model.hpp"
#include "platform/user_defaults.hpp"
#include "ui/welcome_view.hpp"
#include "ui/window_holder.hpp"

namespace vestrel {

// Whether the application shows the welcome at start: unless the welcome was
// completed and both permissions are granted.
bool shouldShowWelcome(bool didWelcome, bool canRecordScreen, bool canControl);
// The first value of "Start with this Mac": on when the host already opens at
// login, else on exactly when the welcome was never completed.
bool initialStartsWithMac(bool opensAtLogin, bool didWelcome);

class WelcomeWindow {
public:
    // The timers time the view's refresh.
    WelcomeWindow(std::shared_ptr<UserDefaults> defaults, WelcomeView::PermissionRequests requests,
                  MainActorTimers timers);

    void show(const std::shared_ptr<HostModel>& model);
    void dismiss();

    WindowHolder& holder() { return holder_; }

private:
    std::shared_ptr<UserDefaults> defaults_;
    WelcomeView::PermissionRequests requests_;
    MainActorTimers timers_;
    WindowHolder holder_;
};

}  // namespace vestrel
